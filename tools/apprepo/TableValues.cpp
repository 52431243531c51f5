/*
 * Turns records of a table file into text and JSON under the control of their schema. DecodeRecord
 * checks the record, then walks the schema's fields and collects one FieldValue each; FieldsJson
 * later passes those through FieldJson, which picks the JSON type from the field kind. Exceptions
 * thrown while a record is checked or decoded end here as false plus a reason. The remaining
 * functions put field kinds, options and raw bytes into words or digits.
 */
#include "TableValues.h"

#include <charconv>
#include <cstdio>
#include <iterator>

#include "platform/Platform.h"

namespace apprepo::cli {
namespace {

constexpr const char* kFlagTrue = "true";

// Stands for the bytes of an empty record, which has no address of its own.
constexpr uint8_t kNoBytes[1] = {0};

const uint8_t* BytesOf(std::string_view record) {
  return record.empty() ? kNoBytes : reinterpret_cast<const uint8_t*>(record.data());
}

// The decimal text as a JSON number; the text itself when it is none.
template <class Integer>
Json NumberOr(const std::string& text) {
  Integer number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  // The whole text must be consumed: "12a" stops at the "a" and stays a string, as do empty text
  // and a number too large for Integer.
  if (error != std::errc() || end != text.data() + text.size()) return Json(text);
  return Json(number);
}

}  // namespace

std::string FieldKindName(uint32_t kind) {
  static constexpr const char* kNames[] = {
      "fkNone",        "fkFlag",          "fkUnsigned8",     "fkUnsigned16",    "fkUnsigned24",
      "fkSigned32",    "fkSigned64",      "fkMoney",         "fkReal64",        "fkVarUnsigned32",
      "fkVarSigned32", "fkVarUnsigned64", "fkCP1252Text",    "fkUTF8Text",      "fkBytes",
      "fkBytesOutside", "fkVarSigned64"};
  // Guards only the count; the names must also stand in the order of the kind codes, since the
  // code is the index. With 17 names, code 17 gives "kind 17".
  static_assert(std::size(kNames) == kFieldKindCount);
  return kind < std::size(kNames) ? kNames[kind] : "kind " + std::to_string(kind);
}

std::string FieldOptionsText(uint32_t options) {
  if (options == 0) return "none";
  std::string text;
  const auto add = [&text](const std::string& word) { text += text.empty() ? word : " " + word; };
  if ((options & FieldIndexed) != 0) add("indexed");
  if ((options & FieldUnique) != 0) add("unique");
  if ((options & FieldIgnoreCase) != 0) add("ignore-case");
  const uint32_t known = FieldIndexed | FieldUnique | FieldIgnoreCase;
  // Bits without a name are gathered into one hexadecimal word, so none vanish from the output.
  if ((options & ~known) != 0) {
    char other[16];
    std::snprintf(other, sizeof other, "0x%X", options & ~known);
    add(other);
  }
  return text;
}

std::string HexBytes(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    // Where char is signed, a byte such as 0xE9 would be negative and index outside kDigits;
    // unsigned, it gives "e9".
    const auto byte = static_cast<unsigned char>(c);
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 0x0F];
  }
  return hex;
}

bool RecordUsedLength(const TTableSchema& schema, std::string_view record, uint32_t& used, std::string& reason) {
  try {
    // When CheckRecord throws, the assignment never happens and used keeps the caller's value.
    used = schema.CheckRecord(BytesOf(record), static_cast<uint32_t>(record.size()));
    return true;
  } catch (const std::exception& error) {
    reason = error.what();
    return false;
  }
}

bool DecodeRecord(const TTableSchema& schema, std::string_view record, bool emptyIsDefault,
                  std::vector<FieldValue>& values, std::string& reason) {
  if (record.empty() && emptyIsDefault) {
    record = std::string_view(schema.DefaultRecord);
  }
  const uint8_t* data = BytesOf(record);
  const auto length = static_cast<uint32_t>(record.size());
  try {
    schema.CheckRecord(data, length);
    for (const auto& field : schema.FieldList) {
      FieldValue value;
      // Borrowed from the schema, which must outlive the values.
      value.field = field.get();
      const uint8_t* at = schema.FieldValueAt(data, length, field.get());
      // A null position leaves the text empty, yet the field still gets its entry.
      if (at != nullptr) {
        const std::string text = field->ValueToText(at);
        if (field->Kind == fkBytes || field->Kind == fkBytesOutside) {
          value.text = HexBytes(text);
        } else if (field->Kind == fkUTF8Text) {
          // The library stores its texts in the ANSI code page of the program that wrote them.
          value.text = AnsiToUtf8(text);
        } else {
          value.text = text;
        }
      }
      values.push_back(std::move(value));
    }
    return true;
  } catch (const std::exception& error) {
    reason = error.what();
    return false;
  }
}

Json FieldJson(const FieldValue& value) {
  const FieldKind kind = value.field->Kind;
  // A flag with empty text becomes false.
  if (kind == fkFlag) return Json(value.text == kFlagTrue);
  if (!IsIntegerKind(kind)) return Json(value.text);
  // Unsigned parsing rejects a minus sign, while int64_t cannot hold 18446744073709551615, so the
  // first character decides.
  return value.text.empty() || value.text.front() == '-' ? NumberOr<int64_t>(value.text)
                                                         : NumberOr<uint64_t>(value.text);
}

Json FieldsJson(const std::vector<FieldValue>& values) {
  Json fields = Json::object();
  for (const FieldValue& value : values) fields[value.field->Name] = FieldJson(value);
  return fields;
}

}  // namespace apprepo::cli

// Identifiers, the field list, the placement rule of AddField and the record layout.
#include "schema/TableSchema.h"

#include <algorithm>

#include "schema/SchemaMessages.h"
#include "schema/TableDataException.h"
#include "schema/Validation.h"

namespace apprepo {

namespace {

// Keeps a table's fields in order and derives the record layout from that order. AddField vets the
// name and kind, picks a position, inserts the field and calls RecomputeLayout, which renumbers
// the fields and rebuilds offsets, position sets and the default record; ClearFields ends in the
// same call. A field's number is its place in FieldList, so an insertion shifts the numbers of the
// fields after it. NewFields remembers the added ones, so that OldFieldSet can tell which values
// stored records already contain.
constexpr uint8_t kCaseBit = 0x20;

bool IsAsciiLetter(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsAsciiDigit(uint8_t c) { return c >= '0' && c <= '9'; }

bool IsIndexedFixed(const TTableFieldProperties& field) {
  return IsFixedKind(field.Kind) && (field.Options & FieldIndexed) != 0;
}

}  // namespace

bool IsIdentifier(std::string_view name) {
  if (name.empty()) return false;
  const auto first = static_cast<uint8_t>(name[0]);
  if (!IsAsciiLetter(first) && first != '_') return false;
  return std::all_of(name.begin() + 1, name.end(), [](char ch) {
    const auto c = static_cast<uint8_t>(ch);
    return IsAsciiLetter(c) || IsAsciiDigit(c) || c == '_';
  });
}

bool IsIDName(std::string_view name) {
  std::string folded(name);
  for (char& ch : folded) {
    if (IsAsciiLetter(static_cast<uint8_t>(ch))) ch = static_cast<char>(ch & ~kCaseBit);
  }
  return folded == "ID" || folded == "ROWID";
}

bool SameFieldName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // Letters fold to upper case (0x61 to 0x41) and the digits to 0x10 through 0x19, so two
    // different identifiers match only when they differ in letter case.
    if ((static_cast<uint8_t>(a[i]) & ~kCaseBit) != (static_cast<uint8_t>(b[i]) & ~kCaseBit)) {
      return false;
    }
  }
  return true;
}

TTableSchema::TTableSchema(const RawText& tableName) {
  if (!IsIdentifier(tableName)) {
    throw ETableDataException(FormatMessage(kMsgInvalidCreate, {"TTableSchema", tableName}));
  }
  TableName = tableName;
}

TTableSchema::~TTableSchema() = default;

TTableFieldProperties* TTableSchema::FieldByIndex(int32_t position) const {
  if (position < 0 || position >= FieldCount()) return nullptr;
  return FieldList[static_cast<size_t>(position)].get();
}

TTableFieldProperties* TTableSchema::FindField(std::string_view name) const {
  for (const auto& field : FieldList) {
    if (SameFieldName(field->Name, name)) return field.get();
  }
  return nullptr;
}

TTableFieldProperties* TTableSchema::AddField(const RawText& name, FieldKind kind,
                                              FieldOptions options) {
  if (kind == fkNone || !IsFieldKind(kind) || IsIDName(name) || !IsIdentifier(name) ||
      FindField(name) != nullptr || FieldCount() >= kMaxFieldCount) {
    return nullptr;
  }
  auto owned = std::make_unique<TTableFieldProperties>(name, kind);
  TTableFieldProperties* field = owned.get();

  if ((options & FieldUnique) != 0) options |= FieldIndexed;
  // Runs after unique has added indexed, so an outside field asked to be unique loses both options
  // and gets no rule below.
  if (IsOutsideKind(kind)) options &= static_cast<FieldOptions>(~(FieldIndexed | FieldUnique));
  field->Options = options;

  // Indexed values come first within their part of the record, then the wide fixed ones: they
  // are read most.
  const int32_t count = FieldCount();
  const bool indexed = (options & FieldIndexed) != 0;
  int32_t at = count;
  if (IsFixedKind(kind)) {
    const bool wide = FieldSizeOf(kind) == 4 || FieldSizeOf(kind) == 8;
    if (wide && indexed) {
      // The newest indexed wide field goes in front of all others, so a second one added later
      // precedes the first.
      at = 0;
    } else if (wide || indexed) {
      // Skips the leading indexed fixed fields: with A indexed and B plain, both wide, a new plain
      // wide C lands at 1, giving A, C, B.
      at = 0;
      while (at < count && IsIndexedFixed(*FieldList[static_cast<size_t>(at)])) ++at;
    } else {
      // A narrow field without an index closes the fixed part. It must stay ahead of the first
      // variable field, or RecomputeLayout raises.
      at = FirstVariableField != -1 ? FirstVariableField : count;
    }
  } else if (indexed && FirstVariableField != -1) {
    // Goes behind the indexed fields that open the variable part. Without a variable part yet, the
    // end of the list is already the right place.
    at = FirstVariableField;
    while (at < count && (FieldList[static_cast<size_t>(at)]->Options & FieldIndexed) != 0) ++at;
  }
  // Only the owning pointer moves into the list; the field object stays where it is, so the raw
  // pointer kept in NewFields remains valid through later insertions.
  FieldList.insert(FieldList.begin() + at, std::move(owned));
  NewFields.push_back(field);

  if ((options & FieldUnique) != 0) {
    field->AttachRule(std::make_unique<TValidateTableUniqueField>());
  }
  RecomputeLayout();
  return field;
}

void TTableSchema::ClearFields() {
  NewFields.clear();
  FieldList.clear();
  RecomputeLayout();
}

uint64_t TTableSchema::OldFieldSet() const {
  uint64_t set = 0;
  for (int32_t i = 0; i < FieldCount() && i < 64; ++i) {
    const TTableFieldProperties* field = FieldList[static_cast<size_t>(i)].get();
    // Bits follow current positions, not the old ones: for fields A, new, B the set is binary 101,
    // or 5. Insertions keep the old fields in their relative order, so a conversion can take the
    // old values one after another.
    if (std::find(NewFields.begin(), NewFields.end(), field) == NewFields.end()) {
      set |= uint64_t{1} << i;
    }
  }
  return set;
}

void TTableSchema::RecomputeLayout() {
  PrefixedSet = 0;
  OutsideSet = 0;
  FirstVariableField = -1;
  VariableStart = 0;
  DefaultRecordLength = 0;
  // Fixed offsets count up from 0; once the variable part starts, offsets count down from -1.
  int32_t offset = 0;
  for (int32_t i = 0; i < FieldCount(); ++i) {
    TTableFieldProperties& field = *FieldList[static_cast<size_t>(i)];
    field.FieldNumber = i;
    field.Owner = this;
    field.Size = FieldSizeOf(field.Kind);
    // Shifting a 64-bit value by 64 or more is undefined, hence the guard.
    const uint64_t bit = i < 64 ? uint64_t{1} << i : 0;
    if (field.Size >= 0) {
      Check(offset >= 0, "TTableSchema.RecomputeLayout: fixed field after a variable one");
      field.Offset = offset;
      offset += field.Size;
      DefaultRecordLength += field.Size;
      field.DefaultLength = field.Size;
    } else {
      if (field.Size == kSizeOutside) {
        OutsideSet |= bit;
        field.DefaultLength = 0;
      } else {
        // One 00 byte stands for the default of a variable value, while an outside field takes no
        // bytes in the default record.
        field.DefaultLength = 1;
        DefaultRecordLength += 1;
        if (field.Size == kSizeLengthPrefixed) PrefixedSet |= bit;
      }
      if (FirstVariableField == -1) {
        FirstVariableField = i;
        VariableStart = offset;
        // A negative offset marks the variable part as begun, which is what the check on fixed
        // fields tests. Sizes 8 and 4 followed by two length-prefixed fields give offsets 0, 8,
        // -1, -2, VariableStart 12 and a default record of 14 bytes.
        offset = -1;
      }
      field.Offset = offset;
      offset -= 1;
    }
    field.DefaultValue.assign(static_cast<size_t>(field.DefaultLength), '\0');
  }
  // With fixed fields alone, the variable part is empty and starts at the end of the record.
  if (FirstVariableField == -1) VariableStart = offset;
  DefaultRecord.assign(static_cast<size_t>(DefaultRecordLength), '\0');
}

}  // namespace apprepo

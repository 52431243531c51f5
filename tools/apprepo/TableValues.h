// The values of a table file as a dump shows them: field kinds and options by name, and each
// field's value of a record as text and as JSON.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "CliText.h"
#include "schema/TableSchema.h"

namespace apprepo::cli {

// Name of a field kind ("fkUTF8Text"), or "kind N" for a code that names none.
std::string FieldKindName(uint32_t kind);
// The options as words ("indexed unique"), "none" for 0.
std::string FieldOptionsText(uint32_t options);

// One value of a decoded record.
struct FieldValue {
  const TTableFieldProperties* field = nullptr;
  std::string text;  // UTF-8 for texts, lower-case hexadecimal for bytes, decimal for numbers
};

// The values of a record of the schema in field order (an empty record stands for the default
// record when emptyIsDefault); false, with the reason, when the record does not decode.
bool DecodeRecord(const TTableSchema& schema, std::string_view record, bool emptyIsDefault,
                  std::vector<FieldValue>& values, std::string& reason);
// The used length of a record as CheckRecord reads it; false, with the reason, when it does not
// decode.
bool RecordUsedLength(const TTableSchema& schema, std::string_view record, uint32_t& used, std::string& reason);

// The value as JSON: a number for the integer kinds, true or false for a flag, a string otherwise.
Json FieldJson(const FieldValue& value);
// The values as one JSON object, name to value, in field order.
Json FieldsJson(const std::vector<FieldValue>& values);

// Bytes as lower-case hexadecimal.
std::string HexBytes(std::string_view bytes);

}  // namespace apprepo::cli

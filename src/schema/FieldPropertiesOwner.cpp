// The parts of a field that need its schema or its rules complete.
#include "schema/FieldProperties.h"
#include "schema/TableSchema.h"
#include "schema/Validation.h"

namespace apprepo {

TTableFieldProperties::TTableFieldProperties(RawText name, FieldKind kind)
    : Name(std::move(name)), Kind(kind), Size(FieldSizeOf(kind)) {
  DefaultLength = Size >= 0 ? Size : (Size == kSizeOutside ? 0 : 1);
  DefaultValue.assign(static_cast<size_t>(DefaultLength), '\0');
}

TTableFieldProperties::~TTableFieldProperties() = default;

RawText TTableFieldProperties::DecodeAsText(const uint8_t* record) const {
  if (record == nullptr || Owner == nullptr) return RawText();
  const uint8_t* value = Owner->FieldValueAt(record, this);
  return value == nullptr ? RawText() : ValueToText(value);
}

}  // namespace apprepo

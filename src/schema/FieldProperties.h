// One field of a table schema: its kind and options, the bytes of its values, their conversions
// to and from variants and text, and the order of two values that indexes and searches rely on.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "buffers/IntArray.h"
#include "schema/FieldKind.h"
#include "schema/Variant.h"

namespace apprepo {

class TTableSchema;
class TFilterOrValidate;

// A value pointer points at the first byte of one field value, inside a record or a TValueBytes.
// Requires (every operation taking one): the pointer starts a whole, well-formed value of this
// field's kind; no operation reads past the value's own bytes. Bytes from a file are checked
// first with ValueLengthWithin.
class TTableFieldProperties {
 public:
  // A field named name of the given kind; Size, DefaultLength and DefaultValue are those of the
  // kind until the schema's layout step sets them again. PendingInsertAt is -1.
  TTableFieldProperties(RawText name, FieldKind kind);
  // Destroys the owned rules.
  ~TTableFieldProperties();
  TTableFieldProperties(const TTableFieldProperties&) = delete;
  TTableFieldProperties& operator=(const TTableFieldProperties&) = delete;

  // --- values (FieldProperties.cpp, FieldEncoding*.cpp) ---

  // The number of bytes of the value at p, by Size.
  int32_t ValueLength(const uint8_t* p) const;
  // As ValueLength, for bytes that come from a file: -1 when the value (its length prefix, its
  // varint or its bytes) does not end at or before end. Requires: p <= end.
  int32_t ValueLengthWithin(const uint8_t* p, const uint8_t* end) const;
  // v becomes the value at p (an empty 8-bit string for an empty text).
  void ValueToVariant(const uint8_t* p, Variant& v) const;
  // The value at p as text: decimal numbers, "true"/"false", the money text, doubles with 15
  // significant digits, texts as UTF-8 (kind 12 converted from code page 1252) or bytes.
  RawText ValueToText(const uint8_t* p) const;
  // ValueToText of this field's value in a whole record; empty without a record or an Owner.
  // Requires: record is a complete record of Owner. (FieldPropertiesOwner.cpp.)
  RawText DecodeAsText(const uint8_t* record) const;
  // The binary value of v; DefaultValue when the kind gives nothing. Integer kinds read v by
  // VariantReadInt64, text kinds take VariantToText (an 8-bit string going into fkCP1252Text is
  // taken as ANSI text). Raises EVariantError on fkFlag, fkMoney and fkReal64 when v cannot be
  // converted (and for a date-time out of range on text kinds); EStoreException where the varint
  // of the kind has no form for the number (see EncodeInt64).
  TValueBytes EncodeVariant(const Variant& v) const;
  // The length-prefixed value of text for kinds 12 (text taken as UTF-8, stored as code page
  // 1252) and 13; empty for every other kind. An empty text gives 00.
  TValueBytes EncodeText(std::string_view text) const;
  // The binary value that the text form of a value of this kind denotes; empty for kinds 0, 14
  // and 15. Lenient: numbers that cannot be read give 0. Raises as EncodeInt64 does.
  TValueBytes ParseText(std::string_view text) const;
  // The value of x for the integer kinds (fixed ones cut to their low bytes); empty for others;
  // empty for a negative x on kinds 9 and 11. Raises EStoreException for the numbers the varint
  // codec cannot write: -2^31 on fkVarSigned32, at or above 2^63 on fkVarUnsigned64 and outside
  // -(2^62 - 1) .. 2^62 on fkVarSigned64.
  TValueBytes EncodeInt32(int32_t x) const;
  TValueBytes EncodeInt64(int64_t x) const;
  // Eight bytes of the count for fkMoney; empty for every other kind.
  TValueBytes EncodeMoney(int64_t count) const;
  // Eight bytes of d for fkReal64; empty for every other kind.
  TValueBytes EncodeReal(double d) const;
  // Negative, 0 or positive as a sorts before, with or after b. A null pointer sorts first.
  // fkVarUnsigned64 orders as unsigned 64-bit numbers; texts by unsigned bytes, then length.
  // Works in place: no copy, no allocation.
  int32_t CompareValues(const uint8_t* a, const uint8_t* b) const;

  // --- ordered index and validation: declared here, implemented in FieldIndex.cpp and
  // Validation.cpp ---

  // The reverse map SlotOfPosition is built only when needed: empty means not built.
  // IndexNoteSlot(-1) builds it when empty; IndexNoteSlot(slot) records the slot of the position
  // held at slot in a built map and does nothing to one not built.
  void IndexNoteSlot(int32_t slot);
  // The slot holding position, or -1: from the map when built, else by a pass over the entries.
  // Raises EAssertionFailed for a position beyond a built map.
  int32_t SlotHolding(int32_t position) const;
  // Sorts slots firstSlot .. lastSlot by value, keeping a built SlotOfPosition in step.
  void IndexSort(int32_t firstSlot, int32_t lastSlot);
  // Sorts when NeedsSort.
  void IndexEnsureSorted();
  // A slot holding a value equal to value, or -1. Requires: value is a whole value of this kind.
  int32_t IndexLookup(const uint8_t* value);
  // The slot where value would go, or -1 when present; also left in PendingInsertAt.
  int32_t IndexInsertSlot(const uint8_t* value);
  // Adds the positions of records holding value (at most limit, 0 meaning no limit) to the sorted
  // array positions of count entries; true when the value was found.
  bool IndexCollect(const uint8_t* value, TIntegerDynArray& positions, int32_t& count,
                    int32_t limit);
  // Brings the index up to date after the record at oldPosition moved to newPosition (-1 for
  // none); recordA and recordB are its data before and after, in either order, either absent.
  bool OrderedIndexUpdate(int32_t oldPosition, int32_t newPosition, const uint8_t* recordA,
                          const uint8_t* recordB);
  // True when the first OrderedCount entries are in order by value (strictly for a unique field).
  // Reads every entry's record; raises what reading a record raises.
  bool IndexInOrder();
  // Takes a filter into FilterList or a validation rule into ValidatorList and answers it;
  // nullptr (the object destroyed) for anything else.
  TFilterOrValidate* AttachRule(std::unique_ptr<TFilterOrValidate> rule);
  // The first error of the field's rules for this field's value in data, empty when all accept.
  RawText ValidateField(const uint8_t* data, int32_t position);

  // --- state ---

  // Working state of the index operations: the pivot of a sort.
  const uint8_t* SortPivot = nullptr;
  // Buffers handed to the schema's record getter when the index operations read records.
  std::string ScratchBuffer1;
  std::string ScratchBuffer2;

  // The schema the field belongs to; set by the layout step.
  TTableSchema* Owner = nullptr;
  // Length of DefaultValue.
  int32_t DefaultLength = 0;
  // The value a record holds for a field never set: Size zero bytes for a fixed field, 00 for
  // varint and length-prefixed fields, empty for outside fields.
  TValueBytes DefaultValue;
  // Slot found by the last uniqueness check, -1 when none.
  int32_t PendingInsertAt = -1;
  // An identifier.
  RawText Name;
  FieldKind Kind = fkNone;
  // The size code of Kind (FieldSizeOf).
  int32_t Size = 0;
  FieldOptions Options = 0;
  // Byte offset of a fixed field in a record; -(k + 1) for the k-th field that is not fixed.
  int32_t Offset = 0;
  // 0-based position in the schema's field list.
  int32_t FieldNumber = 0;
  // Record positions sorted by value; entries 0 .. OrderedCount - 1 mean something.
  TIntegerDynArray OrderedIndex;
  // Entry p is the slot holding position p, -1 for a position not held; empty until needed.
  TIntegerDynArray SlotOfPosition;
  int32_t OrderedCount = 0;
  // As the index was read from a file: bit p of word p / 64 is set when it holds position p.
  // Kept for the checks of opening only (empty otherwise); changes to the index do not update it.
  std::vector<uint64_t> LoadedPositions;
  // The index has entries out of order.
  bool NeedsSort = false;
  // The index was seen in order by value (or began empty here) since it was read from a file.
  // Changes keep an index in order, so only an index read from a file needs seeing: a search
  // that finds nothing and a flush rely on its order, and a damaged order must not make either
  // miss a record.
  bool OrderChecked = true;
  // Owned rules, in the order attached.
  std::vector<std::unique_ptr<TFilterOrValidate>> FilterList;
  std::vector<std::unique_ptr<TFilterOrValidate>> ValidatorList;
};

// The length-prefixed form of s: EncodeVarUInt32 of its length, then its bytes (00 when empty).
TValueBytes LengthPrefixed(std::string_view s);

}  // namespace apprepo

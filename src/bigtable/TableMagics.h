// The class magics of the big table family. The trailer of every table file carries the magic of
// the class that wrote it, so that a file is only opened by that class.
#pragma once

#include <cstdint>

namespace apprepo {

// TBigTable: plain records without a subclass section.
inline constexpr uint32_t kBigTableMagic = 0xABAB0006;
// TBigTableString: records named by string keys as well.
inline constexpr uint32_t kBigTableStringMagic = 0xABAB0007;
// TBigTableRecord: schema records with field indexes.
inline constexpr uint32_t kRecordTableMagic = 0xA5A50001;
// TBigTableMetaData: metadata records kept in the index.
inline constexpr uint32_t kMetaDataTableMagic = 0xA5A50002;

// The class that owns a family magic, or nullptr for a magic outside the family.
constexpr const char* MagicOwnerClass(uint32_t magic) {
  switch (magic) {
    case kBigTableMagic: return "TBigTable";
    case kBigTableStringMagic: return "TBigTableString";
    case kRecordTableMagic: return "TBigTableRecord";
    case kMetaDataTableMagic: return "TBigTableMetaData";
    default: return nullptr;
  }
}

}  // namespace apprepo

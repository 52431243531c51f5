// Small helpers shared by the schema tests: byte strings, the application's schema, and an
// in-memory record store that serves as a schema's record getter.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "schema/FieldProperties.h"
#include "schema/TableSchema.h"
#include "support/HexBytes.h"

namespace apprepo::test {

// A byte string of the given byte values.
inline std::string Bytes(std::initializer_list<int> values) {
  std::string bytes;
  for (int v : values) bytes += static_cast<char>(v);
  return bytes;
}

// The bytes as "03 41 42", for readable failures.
inline std::string Hex(const std::string& bytes) { return test_support::ToHex(bytes); }

inline const uint8_t* Ptr(const std::string& bytes) {
  return reinterpret_cast<const uint8_t*>(bytes.data());
}

inline uint32_t Len(const std::string& bytes) { return static_cast<uint32_t>(bytes.size()); }

// The nine fields of the application table, in definition order.
inline const std::vector<std::string>& AppFieldNames() {
  static const std::vector<std::string> names = {"PID",    "Ver",   "AppName", "AppPath",  "Main",
                                                 "Exccmd", "SvcID", "SvcBin",  "EventPlan"};
  return names;
}

// A table shaped like the application's: nine fkUTF8Text fields, PID indexed.
inline std::unique_ptr<TTableSchema> MakeAppSchema() {
  auto schema = std::make_unique<TTableSchema>("AppRepoTable");
  for (const auto& name : AppFieldNames()) {
    schema->AddField(name, fkUTF8Text, name == "PID" ? FieldIndexed : 0);
  }
  schema->DropNewFields();
  return schema;
}

// Records by position, as a big table would hold them; a deleted or missing position has none.
struct MemoryRecords {
  std::vector<std::string> records;
  std::vector<bool> present;
  int reads = 0;

  int32_t Add(std::string data) {
    records.push_back(std::move(data));
    present.push_back(true);
    return static_cast<int32_t>(records.size() - 1);
  }

  // Binds the schema's record getter to these records.
  void Bind(TTableSchema& schema) {
    schema.RecordGetter = [this](int32_t position, std::string&, uint32_t& length) -> const uint8_t* {
      ++reads;
      length = 0;
      if (position < 0 || static_cast<size_t>(position) >= records.size() ||
          !present[static_cast<size_t>(position)]) {
        return nullptr;
      }
      const std::string& data = records[static_cast<size_t>(position)];
      length = static_cast<uint32_t>(data.size());
      return reinterpret_cast<const uint8_t*>(data.data());
    };
  }
};

// One record of a single-text-field schema holding text.
inline std::string TextRecord(const std::string& text) { return LengthPrefixed(text); }

}  // namespace apprepo::test

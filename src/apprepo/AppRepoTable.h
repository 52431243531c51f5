// The application repository as the exported functions see it: a cursor whose constructor makes
// sure the file has the repository's nine fields, with typed text access and extension fields.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "apprepo/BigTableQuery.h"
#include "schema/FieldProperties.h"

namespace apprepo {

// The table name every repository file is opened with.
inline constexpr const char* kAppRepoTableName = "AppRepoTable";
// Prefix of every extension field's name.
inline constexpr const char* ExtFieldPrefix = "ext_";

class TAppRepoTable : public TBigTableQuery {
 public:
  // Opens (or creates) the file, defines whichever of the nine fields it lacks and applies the change
  // (rewriting a file that holds records). An open mode that lets others write never rewrites: the
  // fields a file with records lacks then stay undefined and read as empty.
  TAppRepoTable(const std::string& fileName, const std::string& tableName, uint32_t openMode);

  // The field's value in Current as 8-bit text (the stored bytes); empty when Current holds no record.
  std::string GetPID() const;
  std::string GetVer() const;
  std::string GetAppPath() const;
  std::string GetAppName() const;
  std::string GetMain() const;
  std::string GetExccmd() const;
  std::string GetSvcID() const;
  std::string GetSvcBin() const;
  std::string GetEventPlan() const;

  // Changes the field in Current only; the bytes are stored unchanged.
  void SetPID(const std::string& text);
  void SetVer(const std::string& text);
  void SetAppPath(const std::string& text);
  void SetAppName(const std::string& text);
  void SetMain(const std::string& text);
  void SetExccmd(const std::string& text);
  void SetSvcID(const std::string& text);
  void SetSvcBin(const std::string& text);
  void SetEventPlan(const std::string& text);

  // Defines the field "ext_" + name when missing (rewriting a file with records); true always.
  bool AddExtField(const std::string& name);
  // Defines every missing field "ext_" + name in the order given, in one change of the layout (one
  // rewrite of a file with records); true when every field exists afterwards. A name that cannot
  // be a field, or a full schema, leaves that one undefined.
  bool AddExtFields(const std::vector<std::string>& names);
  // True when the schema holds all nine repository fields, or (an open that kept the file as it
  // is) has room for those it lacks; a file whose schema is full without them cannot keep an
  // application.
  bool HasRepositoryFields() const;
  // True when the field "ext_" + name exists (names compare without regard to ASCII case).
  bool ExtFieldExists(const std::string& name) const;
  // The extension's value in Current; empty when the field does not exist.
  std::string GetExtValue(const std::string& name) const;
  // Sets the extension's value in Current; nothing when the field does not exist.
  void SetExtValue(const std::string& name, const std::string& text);
  // Number of extension fields in the schema.
  int32_t ExtFieldCount() const;
  // Full name (prefix included) of the index-th extension field in schema order; empty when none.
  std::string ExtNameAt(int32_t index) const;
  // Value in Current of the index-th extension field; empty when none.
  std::string ExtValueAt(int32_t index) const;

 private:
  // Looks the nine field handles up again (after the schema's fields were replaced).
  void TakeFieldHandles();
  // The field's value in Current as text; empty without a field or a record.
  std::string FieldText(const TTableFieldProperties* field) const;
  // Sets the field's value in Current from text; nothing without a field.
  void SetFieldText(const TTableFieldProperties* field, const std::string& text);
  // The index-th extension field in schema order, or nullptr.
  const TTableFieldProperties* ExtFieldAt(int32_t index) const;

  TTableFieldProperties* PIDField = nullptr;
  TTableFieldProperties* VerField = nullptr;
  TTableFieldProperties* AppPathField = nullptr;
  TTableFieldProperties* AppNameField = nullptr;
  TTableFieldProperties* MainField = nullptr;
  TTableFieldProperties* ExccmdField = nullptr;
  TTableFieldProperties* SvcIDField = nullptr;
  TTableFieldProperties* SvcBinField = nullptr;
  TTableFieldProperties* EventPlanField = nullptr;
  // The file was kept without some of the nine fields, and the schema has room for them.
  bool missingFieldsFit_ = false;
};

}  // namespace apprepo

// The rules a field can carry: filters that would change a value (none exists) and validation
// rules that accept or refuse it, among them the uniqueness rule of a FieldUnique field.
#pragma once

#include <cstdint>
#include <string>

#include "schema/FieldKind.h"

namespace apprepo {

class TTableFieldProperties;

// The root of the rule classes.
class TFilterOrValidate {
 public:
  // Keeps the parameter text (what SetParameters does here). A subclass that overrides
  // SetParameters calls it from its own constructor.
  explicit TFilterOrValidate(const RawText& parameters) : Parameters(parameters) {}
  virtual ~TFilterOrValidate() = default;

  // Takes the rule's parameter text.
  virtual void SetParameters(const RawText& parameters) { Parameters = parameters; }
  // The class name, leading T included ("TValidateTableUniqueField").
  virtual const char* ClassName() const = 0;

  RawText Parameters;
};

// A rule that accepts or refuses a value.
class TValidate : public TFilterOrValidate {
 public:
  using TFilterOrValidate::TFilterOrValidate;
  // True when the value (as text) of the field at fieldPosition is acceptable; on false, error may
  // say why (left empty, the caller names the rule).
  virtual bool Check(int32_t fieldPosition, const RawText& text, RawText& error) = 0;
};

// A rule that would change a value before it is stored.
class TFilter : public TFilterOrValidate {
 public:
  using TFilterOrValidate::TFilterOrValidate;
  // Changes the value (as text) of the field at fieldPosition.
  virtual void Process(int32_t fieldPosition, RawText& text) = 0;
};

// A validation rule that needs the field and the record's position; ValidateField sets both right
// before each Check.
class TValidateTable : public TValidate {
 public:
  using TValidate::TValidate;

  // The field being checked; not owned.
  TTableFieldProperties* CheckedField = nullptr;
  // The record's position, -1 for a record being added.
  int32_t CheckedPosition = -1;
};

// Refuses a value that another record of the table already holds.
class TValidateTableUniqueField : public TValidateTable {
 public:
  explicit TValidateTableUniqueField(const RawText& parameters = RawText())
      : TValidateTable(parameters) {}
  const char* ClassName() const override { return "TValidateTableUniqueField"; }
  // False (error left empty) for an empty text, a field without FieldIndexed or a value without a
  // text form; true for a value no record holds (its slot stays in the field's PendingInsertAt) or
  // one only the record at CheckedPosition holds; otherwise false with "Value already used for this
  // unique key field".
  bool Check(int32_t fieldPosition, const RawText& text, RawText& error) override;
};

// The rule's class name without its leading T, split into words before each capital letter, every
// word after the first in lower case: "Validate table unique field".
RawText RuleDisplayName(const TFilterOrValidate& rule);

}  // namespace apprepo

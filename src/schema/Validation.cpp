// The rules of a field: attaching them, running them over a record, and the uniqueness rule.
#include "schema/Validation.h"

#include "schema/FieldProperties.h"
#include "schema/SchemaMessages.h"

namespace apprepo {

// Attaches rules to a field and runs its validators over one value. ValidateField decodes the
// value to text once, gives table rules their field and position, and stops at the first Check
// that answers false. If that rule left no message, its class name is turned into readable words
// for a general one.
RawText RuleDisplayName(const TFilterOrValidate& rule) {
  std::string_view name = rule.ClassName();
  if (!name.empty() && name[0] == 'T') name.remove_prefix(1);
  RawText display;
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (i > 0 && c >= 'A' && c <= 'Z') {
      display += ' ';
      display += static_cast<char>(c - 'A' + 'a');
    } else {
      display += c;
    }
  }
  return display;
}

bool TValidateTableUniqueField::Check(int32_t /*fieldPosition*/, const RawText& text,
                                      RawText& error) {
  if (text.empty() || CheckedField == nullptr || (CheckedField->Options & FieldIndexed) == 0) {
    return false;
  }
  const TValueBytes value = CheckedField->ParseText(text);
  if (value.empty()) return false;
  const auto* bytes = reinterpret_cast<const uint8_t*>(value.data());
  if (CheckedField->IndexInsertSlot(bytes) >= 0) return true;
  if (CheckedPosition >= 0) {
    const int32_t slot = CheckedField->IndexLookup(bytes);
    // An update may keep its own value: if the slot found holds position 7 and record 7 is being
    // checked, it passes; if the slot holds 3, the value is refused.
    if (slot >= 0 && CheckedField->OrderedIndex[static_cast<size_t>(slot)] == CheckedPosition) {
      return true;
    }
  }
  error = kMsgValueAlreadyUsed;
  return false;
}

TFilterOrValidate* TTableFieldProperties::AttachRule(std::unique_ptr<TFilterOrValidate> rule) {
  if (rule == nullptr) return nullptr;
  TFilterOrValidate* taken = rule.get();
  if (dynamic_cast<TFilter*>(taken) != nullptr) {
    FilterList.push_back(std::move(rule));
  } else if (dynamic_cast<TValidate*>(taken) != nullptr) {
    ValidatorList.push_back(std::move(rule));
  } else {
    // A rule that is neither filter nor validator is not stored, and is destroyed with the
    // parameter that owns it.
    return nullptr;
  }
  return taken;
}

RawText TTableFieldProperties::ValidateField(const uint8_t* data, int32_t position) {
  RawText error;
  if (ValidatorList.empty()) return error;
  const RawText text = DecodeAsText(data);
  for (const auto& rule : ValidatorList) {
    if (auto* tableRule = dynamic_cast<TValidateTable*>(rule.get())) {
      // Set anew on each run, because the rule object outlives the call and would otherwise keep
      // the previous record's position.
      tableRule->CheckedField = this;
      tableRule->CheckedPosition = position;
    }
    auto* validate = dynamic_cast<TValidate*>(rule.get());
    if (validate != nullptr && !validate->Check(FieldNumber, text, error)) {
      if (error.empty()) error = FormatMessage(kMsgRuleFailed, {RuleDisplayName(*rule)});
      break;
    }
  }
  return error;
}

}  // namespace apprepo

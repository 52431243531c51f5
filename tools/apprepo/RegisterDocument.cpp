#include "RegisterDocument.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>

#include "apprepo/AppRepoTable.h"
#include "exports/TextLimits.h"
#include "platform/Platform.h"
#include "schema/TableSchema.h"

namespace apprepo::cli {
namespace {

// A document refused: the reason, already naming the place.
struct Refusal {
  std::string reason;
};

// The longest piece of a name or PID that a reason shows.
constexpr size_t kShownBytes = 60;

// A piece of the document as a reason shows it: on one line (control characters as \uXXXX) and
// cut short after kShownBytes.
std::string Shown(std::string_view text) {
  std::string shown;
  for (size_t at = 0; at < text.size(); ++at) {
    if (shown.size() >= kShownBytes && (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80) return shown + "...";
    const auto c = static_cast<unsigned char>(text[at]);
    if (c < 0x20 || c == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04X", c);
      shown += escaped;
    } else {
      shown += static_cast<char>(c);
    }
  }
  return shown;
}

// A JSON pointer's reference token for a member name, as a reason shows it.
std::string Token(std::string_view name) {
  std::string token;
  for (const char c : name) {
    if (c == '~') {
      token += "~0";
    } else if (c == '/') {
      token += "~1";
    } else {
      token += c;
    }
  }
  return Shown(token);
}

// Where a reason points: the pointer ("the document" for the root), and the PID when one is known.
std::string Place(const std::string& pointer, const std::string* pid = nullptr) {
  std::string place = pointer.empty() ? std::string("the document") : pointer;
  if (pid != nullptr) place += " (PID \"" + Shown(*pid) + "\")";
  return place;
}

[[noreturn]] void Refuse(const std::string& pointer, const std::string& what, const std::string* pid = nullptr) {
  throw Refusal{Place(pointer, pid) + ": " + what};
}

// The longest piece of the input that a parse error quotes.
constexpr size_t kQuotedBytes = 40;

// The parser's message on one line, without its exception prefix, and the piece of input it
// quotes cut short (a broken string would otherwise be quoted whole).
std::string ParseErrorText(const std::string& what) {
  std::string text = what.substr(what.find(']') == std::string::npos ? 0 : what.find(']') + 2);
  constexpr std::string_view kQuote = "; last read: '";
  const size_t quote = text.find(kQuote);
  if (quote != std::string::npos) {
    const size_t from = quote + kQuote.size();
    size_t to = text.find("'; expected", from);
    if (to == std::string::npos) to = text.rfind('\'');
    if (to != std::string::npos && to > from + kQuotedBytes) {
      size_t cut = from + kQuotedBytes;
      // Not inside a UTF-8 sequence.
      while (cut > from && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
      text = text.substr(0, cut) + "..." + text.substr(to);
    }
  }
  std::string line;
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x20) {
      line += c == '\n' ? "\\n" : " ";
    } else {
      line += c;
    }
  }
  return line;
}

// Refuses every member of the object that is not one of the names.
void OnlyMembers(const Json& object, const std::string& pointer, const std::vector<std::string_view>& names,
                 const std::string* pid = nullptr) {
  for (const auto& [key, value] : object.items()) {
    if (std::find(names.begin(), names.end(), key) == names.end()) {
      std::string known;
      for (const std::string_view name : names) known += (known.empty() ? "" : ", ") + std::string(name);
      Refuse(pointer + "/" + Token(key), "no such member (it may be one of " + known + ")", pid);
    }
  }
}

void Expect(const Json& value, bool shaped, const char* shape, const std::string& pointer,
            const std::string* pid = nullptr) {
  if (!shaped) Refuse(pointer, std::string(shape) + " is expected, not " + value.type_name(), pid);
}

// A text of the document as the register stores it; what names it in a reason ("the path") and
// the longest it may be.
std::string StoredText(const Json& value, const std::string& pointer, const std::string* pid, const char* what,
                       size_t maxLength) {
  Expect(value, value.is_string(), "a string", pointer, pid);
  const std::string& utf8 = value.get_ref<const std::string&>();
  // The library's texts end at their first zero character.
  if (utf8.find('\0') != std::string::npos) Refuse(pointer, "a zero character cannot be stored", pid);
  std::string stored = Utf8ToAnsi(utf8);
  if (AnsiToUtf8(stored) != utf8) Refuse(pointer, "a character the system's code page lacks cannot be stored", pid);
  if (const std::string fault = LengthFault(stored, maxLength); !fault.empty()) {
    Refuse(pointer, std::string(what) + " " + fault, pid);
  }
  return stored;
}

// Extension names compare as field names do, without regard to ASCII case.
std::string FoldedName(std::string_view name) {
  std::string folded(name);
  for (char& c : folded) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return folded;
}

void CheckExtensionName(const std::string& name, const std::string& pointer, const std::string* pid = nullptr) {
  if (!IsIdentifier(ExtFieldPrefix + name)) {
    Refuse(pointer, "\"" + Shown(name) + "\" cannot name an extension field (ASCII letters, digits and _ only)", pid);
  }
  if (const std::string fault = ExtNameFault(name); !fault.empty()) Refuse(pointer, "the name " + fault, pid);
}

Application ReadApplication(const Json& object, const std::string& pointer) {
  Expect(object, object.is_object(), "an object", pointer);
  if (!object.contains("pid")) Refuse(pointer, "the application has no \"pid\"");
  Application application;
  application.pid = StoredText(object["pid"], pointer + "/pid", nullptr, "the PID", kMaxPIDLength);
  if (const std::string fault = PIDFault(application.pid); !fault.empty()) Refuse(pointer + "/pid", "the PID " + fault);
  const std::string pid = object["pid"].get<std::string>();
  OnlyMembers(object, pointer, {"pid", "version", "path", "info", "ext"}, &pid);
  if (object.contains("version")) {
    application.version = StoredText(object["version"], pointer + "/version", &pid, "the version", kMaxVersionLength);
  }
  if (object.contains("path")) {
    application.path = StoredText(object["path"], pointer + "/path", &pid, "the path", kMaxPathLength);
  }
  if (object.contains("info")) {
    const Json& info = object["info"];
    const std::string infoPointer = pointer + "/info";
    Expect(info, info.is_object(), "an object", infoPointer, &pid);
    OnlyMembers(info, infoPointer, std::vector<std::string_view>(kInfoNames.begin(), kInfoNames.end()), &pid);
    for (size_t slot = 0; slot < kInfoValueCount; ++slot) {
      if (info.contains(kInfoNames[slot])) {
        application.info[slot] = StoredText(info[kInfoNames[slot]], infoPointer + "/" + kInfoNames[slot], &pid,
                                            "the value", kMaxValueLength);
      }
    }
  }
  if (object.contains("ext")) {
    const Json& ext = object["ext"];
    const std::string extPointer = pointer + "/ext";
    Expect(ext, ext.is_object(), "an object", extPointer, &pid);
    std::set<std::string> folded;
    for (const auto& [name, value] : ext.items()) {
      const std::string valuePointer = extPointer + "/" + Token(name);
      CheckExtensionName(name, valuePointer, &pid);
      if (!folded.insert(FoldedName(name)).second) {
        Refuse(valuePointer, "names an extension field already given (names compare without regard to case)", &pid);
      }
      application.ext.emplace_back(name, StoredText(value, valuePointer, &pid, "the value", kMaxExtValueLength));
    }
  }
  return application;
}

// The applications of the document, read one by one as each closes: the document's
// "applications" array never holds them.
struct StreamedApplications {
  std::vector<Application> applications;
  std::unordered_map<std::string, size_t> seen;  // stored PID -> index
  std::string refusal;                           // the first application's refusal, if any

  void Take(const Json& element, size_t index) {
    if (!refusal.empty()) return;
    try {
      const std::string pointer = "/applications/" + std::to_string(index);
      Application application = ReadApplication(element, pointer);
      const auto [at, added] = seen.emplace(application.pid, index);
      if (!added) {
        const std::string pid = element["pid"].get<std::string>();
        Refuse(pointer + "/pid", "the PID is already at /applications/" + std::to_string(at->second), &pid);
      }
      applications.push_back(std::move(application));
    } catch (const Refusal& refused) {
      refusal = refused.reason;
    }
  }
};

// The root's checks in their order, then the applications' first refusal: the same reason as
// reading the whole document at once would give.
Register ReadRegister(const Json& document, StreamedApplications& streamed) {
  Expect(document, document.is_object(), "an object", "");
  OnlyMembers(document, "", {"format", "formatVersion", "extensionFields", "applications"});
  if (!document.contains("format") || document["format"] != kRegisterFormat) {
    Refuse("/format", std::string("the document is no register: its \"format\" is not \"") + kRegisterFormat + "\"");
  }
  if (!document.contains("formatVersion") || !document["formatVersion"].is_number_integer() ||
      document["formatVersion"] != kRegisterFormatVersion) {
    Refuse("/formatVersion", "this program reads format version " + std::to_string(kRegisterFormatVersion));
  }
  Register content;
  if (document.contains("extensionFields")) {
    const Json& names = document["extensionFields"];
    Expect(names, names.is_array(), "an array", "/extensionFields");
    std::set<std::string> folded;
    for (size_t index = 0; index < names.size(); ++index) {
      const std::string pointer = "/extensionFields/" + std::to_string(index);
      Expect(names[index], names[index].is_string(), "a string", pointer);
      const std::string name = names[index].get<std::string>();
      CheckExtensionName(name, pointer);
      if (!folded.insert(FoldedName(name)).second) {
        Refuse(pointer, "\"" + Shown(name) + "\" is given twice (names compare without regard to case)");
      }
      content.extensionFields.push_back(name);
    }
  }
  if (!document.contains("applications")) Refuse("", "the document has no \"applications\"");
  const Json& applications = document["applications"];
  Expect(applications, applications.is_array(), "an array", "/applications");
  if (!streamed.refusal.empty()) throw Refusal{streamed.refusal};
  content.applications = std::move(streamed.applications);
  return content;
}

// Reads the document in one pass, as the parser's events come (the parser's own callback form
// searches the enclosing array each time an object closes, which makes a long array quadratic).
// The root is built as JSON without the elements of its "applications" array: each of those is
// built alone, read into an Application as it closes and dropped. A member name that one object
// holds twice is found on the way; the parser would keep one of the two values without a word.
class DocumentReader {
 public:
  using string_t = Json::string_t;

  bool null() { return Value(Json(nullptr)); }
  bool boolean(bool value) { return Value(Json(value)); }
  bool number_integer(Json::number_integer_t value) { return Value(Json(value)); }
  bool number_unsigned(Json::number_unsigned_t value) { return Value(Json(value)); }
  bool number_float(Json::number_float_t value, const string_t&) { return Value(Json(value)); }
  bool string(string_t& value) { return Value(Json(std::move(value))); }
  bool binary(Json::binary_t& value) { return Value(Json::binary(std::move(value))); }

  bool start_object(std::size_t) { return Open(Json::object(), false); }
  bool start_array(std::size_t) {
    // The root's "applications": its elements are read one by one.
    const bool applications = frames_.size() == 1 && !frames_[0].array && frames_[0].key == "applications" &&
                              containers_[0] == &root_;
    return Open(Json::array(), true, applications);
  }
  bool end_object() { return Close(); }
  bool end_array() { return Close(); }

  bool key(string_t& name) {
    Frame& frame = frames_.back();
    frame.key = name;
    if (!frame.keys.insert(name).second) {
      if (duplicate_.empty()) duplicate_ = Place(PointerOfTop() + "/" + Token(name)) + ": the member appears twice";
      // The document is refused: nothing more of it needs to be kept.
      keep_ = false;
    }
    Json* object = containers_.back();
    if (!keep_ || object == nullptr || object == &applications_) return true;
    // The name is new to the object: no search for it.
    auto& members = static_cast<Json::object_t::Container&>(object->get_ref<Json::object_t&>());
    members.emplace_back(name, nullptr);
    member_ = &members.back().second;
    return true;
  }

  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& error) {
    if constexpr (std::is_same_v<Exception, Json::out_of_range>) {
      // The parser's own text quotes the whole number, however long.
      parseError_ = "not JSON that can be read: a number out of range";
    } else {
      parseError_ = "not JSON: " + ParseErrorText(error.what());
    }
    return false;
  }

  // The register the document holds; raises its refusal.
  Register Finish() {
    if (!parseError_.empty()) throw Refusal{parseError_};
    if (!duplicate_.empty()) throw Refusal{duplicate_};
    return ReadRegister(root_, streamed_);
  }

 private:
  struct Frame {
    bool array = false;
    size_t index = 0;  // arrays: the element being read
    std::string key;   // objects: the member being read
    std::unordered_set<std::string> keys;
  };

  std::string PointerOfTop() const {
    std::string pointer;
    for (size_t level = 0; level + 1 < frames_.size(); ++level) {
      const Frame& frame = frames_[level];
      pointer += "/" + (frame.array ? std::to_string(frame.index) : Token(frame.key));
    }
    return pointer;
  }

  // Where a new value goes: null when it is not kept.
  Json* Slot(Json&& value) {
    if (!keep_) return nullptr;
    if (containers_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Json* parent = containers_.back();
    if (parent == nullptr) return nullptr;
    if (parent == &applications_) {
      // After a refused application the others need not be read.
      if (!streamed_.refusal.empty()) return nullptr;
      element_ = std::move(value);
      return &element_;
    }
    if (parent->is_array()) {
      auto& elements = parent->get_ref<Json::array_t&>();
      elements.push_back(std::move(value));
      return &elements.back();
    }
    *member_ = std::move(value);
    return member_;
  }

  // A value has been read whole: the element of the array it is in is done.
  void Completed() {
    if (frames_.empty() || !frames_.back().array) return;
    if (containers_.back() == &applications_) {
      streamed_.Take(element_, frames_.back().index);
      element_ = Json();
    }
    ++frames_.back().index;
  }

  bool Value(Json&& value) {
    Slot(std::move(value));
    Completed();
    return true;
  }

  bool Open(Json&& container, bool array, bool applications = false) {
    Json* slot = Slot(std::move(container));
    containers_.push_back(applications && slot != nullptr ? &applications_ : slot);
    frames_.emplace_back();
    frames_.back().array = array;
    return true;
  }

  bool Close() {
    frames_.pop_back();
    containers_.pop_back();
    Completed();
    return true;
  }

  std::vector<Frame> frames_;
  // The open arrays and objects being built, innermost last; null where nothing is kept, and
  // &applications_ for the root's "applications" array.
  std::vector<Json*> containers_;
  Json* member_ = nullptr;  // where the value of the member just named goes
  Json root_;
  Json applications_;  // only its address is used
  Json element_;       // the application being read
  StreamedApplications streamed_;
  bool keep_ = true;
  std::string duplicate_, parseError_;
};

}  // namespace

Json ApplicationJson(const Application& application) {
  Json info = Json::object();
  for (size_t slot = 0; slot < kInfoValueCount; ++slot) info[kInfoNames[slot]] = AnsiToUtf8(application.info[slot]);
  Json ext = Json::object();
  for (const auto& [name, value] : application.ext) ext[AnsiToUtf8(name)] = AnsiToUtf8(value);
  Json object = Json::object();
  object["pid"] = AnsiToUtf8(application.pid);
  object["version"] = AnsiToUtf8(application.version);
  object["path"] = AnsiToUtf8(application.path);
  object["info"] = std::move(info);
  object["ext"] = std::move(ext);
  return object;
}

Json RegisterJson(const Register& content) {
  Json names = Json::array();
  for (const std::string& name : content.extensionFields) names.push_back(AnsiToUtf8(name));
  Json applications = Json::array();
  for (const Application& application : content.applications) applications.push_back(ApplicationJson(application));
  Json document = Json::object();
  document["format"] = kRegisterFormat;
  document["formatVersion"] = kRegisterFormatVersion;
  document["extensionFields"] = std::move(names);
  document["applications"] = std::move(applications);
  return document;
}

std::string RegisterText(const Register& content) {
  return RegisterJson(content).dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

bool ParseRegister(std::string_view text, Register& content, std::string& reason) {
  try {
    DocumentReader reader;
    Json::sax_parse(text.begin(), text.end(), &reader);
    content = reader.Finish();
    return true;
  } catch (const Refusal& refusal) {
    reason = refusal.reason;
    return false;
  }
}

}  // namespace apprepo::cli

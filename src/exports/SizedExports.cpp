// The sized forms of the four calls that fill buffers: each output comes with its capacity and a
// count of the room its answer needs, and nothing is written unless every answer fits.
#include "VNAppRepo.h"

#include "exports/ExportCalls.h"
#include "exports/WideStrUtils.h"

using namespace apprepo;

extern "C" {

// The output is built outside the body that RunExport guards, so it outlives an exception thrown
// there: SizedResult gets it together with the result in every case, be that the body's own answer
// or kResultNotAccessible from the catch.
int32_t VNAPPREPO_CALL GetAppRepoPIDListEx(WCHAR* list, int32_t listCapacity, int32_t* listNeeded) {
  SizedOutput output(list, listCapacity, listNeeded);
  return SizedResult(RunExport([&] {
                       std::string text;
                       const int32_t read = ReadPIDList(text);
                       // Leaving here skips Take, so after a failed read SizedResult sees an
                       // output that was given no text.
                       if (read != kResultOK) return read;
                       output.Take(text);
                       return WriteWhenAllFit({&output});
                     }),
                     {&output});
}

// The info buffer is both input and output: it brings the template in and is the place for the
// filled text.
int32_t VNAPPREPO_CALL QueryAppRepoEx(const WCHAR* pid, WCHAR* version, int32_t versionCapacity,
                                      int32_t* versionNeeded, WCHAR* appPath, int32_t appPathCapacity,
                                      int32_t* appPathNeeded, WCHAR* info, int32_t infoCapacity,
                                      int32_t* infoNeeded) {
  SizedOutput versionOutput(version, versionCapacity, versionNeeded);
  SizedOutput pathOutput(appPath, appPathCapacity, appPathNeeded);
  SizedOutput infoOutput(info, infoCapacity, infoNeeded);
  return SizedResult(RunExport([&] {
                       ApplicationAnswer answer;
                       // Whole asks for the stored texts uncut: the capacities guard the buffers
                       // here, so the published length limits need not.
                       const int32_t read = ReadApplication(pid, StoredLength::Whole, answer);
                       if (read != kResultOK) return read;
                       // The template is read before any buffer is written.
                       const std::string infoTemplate = TextFromBuffer(Utf16(info), infoCapacity);
                       versionOutput.Take(answer.version);
                       pathOutput.Take(answer.path);
                       // The template scan stopped at infoCapacity, so a buffer of 4 characters
                       // without a terminator gives a template of 4, and a null buffer or a
                       // capacity below 1 gives the empty one.
                       infoOutput.Take(FillInfoTemplate(infoTemplate, answer));
                       // All three outputs go into one call because the fit is judged over the
                       // whole set; a call for each could fill version before info proved too
                       // small.
                       return WriteWhenAllFit({&versionOutput, &pathOutput, &infoOutput});
                     }),
                     {&versionOutput, &pathOutput, &infoOutput});
}

int32_t VNAPPREPO_CALL GetAppRepoExtEx(const WCHAR* pid, const WCHAR* name, WCHAR* value, int32_t valueCapacity,
                                       int32_t* valueNeeded) {
  SizedOutput output(value, valueCapacity, valueNeeded);
  return SizedResult(RunExport([&] {
                       std::string text;
                       // The value is read whole, as in QueryAppRepoEx, and its room is judged
                       // only after Take.
                       const int32_t read = ReadExtValue(pid, name, StoredLength::Whole, text);
                       if (read != kResultOK) return read;
                       output.Take(text);
                       return WriteWhenAllFit({&output});
                     }),
                     {&output});
}

int32_t VNAPPREPO_CALL GetAppRepoExtAEx(const WCHAR* pid, int32_t index, WCHAR* name, int32_t nameCapacity,
                                        int32_t* nameNeeded, WCHAR* value, int32_t valueCapacity,
                                        int32_t* valueNeeded) {
  SizedOutput nameOutput(name, nameCapacity, nameNeeded);
  SizedOutput valueOutput(value, valueCapacity, valueNeeded);
  return SizedResult(RunExport([&] {
                       std::string nameText, valueText;
                       // One read fetches both texts, so the name and the value answered come from
                       // the same look-up of index.
                       const int32_t read = ReadExtAt(pid, index, StoredLength::Whole, nameText, valueText);
                       if (read != kResultOK) return read;
                       nameOutput.Take(nameText);
                       valueOutput.Take(valueText);
                       return WriteWhenAllFit({&nameOutput, &valueOutput});
                     }),
                     {&nameOutput, &valueOutput});
}

}  // extern "C"

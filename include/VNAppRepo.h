/* VNAppRepo: the machine-wide register of installed applications.
 *
 * Every function opens the repository file, does one piece of work, makes it durable and
 * releases everything before it returns; nothing is kept between calls. Texts are
 * zero-terminated UTF-16. Result codes (VNAPPREPO_RESULT_*):
 *   -1  the repository could not be used (held too long by another process, not a valid
 *       repository, cannot be opened or created, or a failure inside the library), or a
 *       changing call was given a text the register does not keep (see the limits below);
 *       nothing was changed
 *    0  success
 *    1  no application is registered under the PID
 *    2  no such extension field, or the index is not below the number of extension fields
 *  234  (the sized calls) a buffer is too small; nothing was written, and each needed count
 *       tells the room its answer takes
 *  258  (WaitAppRepoChangeEx) the time passed with no change
 *
 * Inputs: a null text pointer counts as the empty text.
 *
 * Limits: the register keeps a PID, a version, a path, each of the six descriptive values, an
 * extension field's name and an extension value of at most the VNAPPREPO_MAX_*_LENGTH
 * characters below (UTF-16 characters, the terminator not counted, measured as the reading calls
 * answer the text: after "%WinDrive%" is expanded). A PID is not empty and holds no ";" (the
 * separator of the PID list) and no control character (U+0000..U+001F, DEL). Every changing call
 * refuses a text beyond them with -1, and so a text the ANSI code page cannot hold exactly (a
 * lone surrogate; on Windows a character the code page lacks).
 *
 * Which calls to use: the sized calls (the "Ex" functions, exported at ordinals 11 to 14) take
 * each buffer's capacity and never write beyond it; prefer them. The older calls take no size:
 * each WCHAR** is the address of the caller's variable that points at the caller's buffer; the
 * library writes the whole text plus a terminator into that buffer and never changes the
 * variable; a null address or a null buffer pointer is simply not written.
 * Requires (older calls): every buffer holds the longest text it can receive plus the
 * terminator: VNAPPREPO_MAX_*_LENGTH + 1 characters for a version, a path, an extension name
 * or value, VNAPPREPO_MAX_INFO_LENGTH + 1 plus the template's length for an info string, and for
 * GetAppRepoPIDList the whole list, whose length grows with the register (use
 * GetAppRepoPIDListEx). A value stored longer than its limit (by an older program) is answered
 * by the older calls cut to the limit, and whole by the sized calls.
 */
#ifndef VNAPPREPO_H
#define VNAPPREPO_H

#include <stdint.h>

#if defined(_WIN32)
#include <wchar.h>
typedef wchar_t WCHAR;
#define VNAPPREPO_CALL __stdcall
#else
#if defined(__cplusplus)
typedef char16_t WCHAR;
#else
/* The same type as C11's char16_t from <uchar.h>. */
typedef uint_least16_t WCHAR;
#endif
#define VNAPPREPO_CALL
#endif

/* A WCHAR literal in C (C11) and C++ on every target: VNAPPREPO_TEXT("Name=Editor"). C11's u"..."
 * has the type uint_least16_t, C++'s char16_t, Windows' L"..." wchar_t: WCHAR's type on each. */
#if defined(_WIN32)
#define VNAPPREPO_TEXT(literal) L##literal
#else
#define VNAPPREPO_TEXT(literal) u##literal
#endif

#if defined(VNAPPREPO_BUILD) && !defined(_WIN32)
#define VNAPPREPO_API __attribute__((visibility("default")))
#else
#define VNAPPREPO_API
#endif

/* The longest texts the register keeps, in UTF-16 characters without the terminator. */
#define VNAPPREPO_MAX_PID_LENGTH 255       /* a registry key name's limit; a GUID takes 38 */
#define VNAPPREPO_MAX_VERSION_LENGTH 255
#define VNAPPREPO_MAX_PATH_LENGTH 32767    /* Windows' longest path ("\\?\" form) */
#define VNAPPREPO_MAX_VALUE_LENGTH 32767   /* each of the six descriptive values (Main and SvcBin
                                              are paths, Exccmd a command line) */
#define VNAPPREPO_MAX_EXT_NAME_LENGTH 255  /* the field's full name, "ext_" included: a name
                                              given to SetAppRepoExt has at most 251 */
#define VNAPPREPO_MAX_EXT_VALUE_LENGTH 32767
/* The longest info string QueryAppRepo answers for the empty template: the six names, "=" and ";"
 * (45 characters) and six values each escaped to at most five times its length ("&lim%" for
 * ";"). A template of the caller's own adds at most its own length plus one. */
#define VNAPPREPO_MAX_INFO_LENGTH (45 + 6 * 5 * VNAPPREPO_MAX_VALUE_LENGTH)

/* The result codes. */
#define VNAPPREPO_RESULT_NOT_ACCESSIBLE (-1)
#define VNAPPREPO_RESULT_OK 0
#define VNAPPREPO_RESULT_NO_SUCH_PID 1
#define VNAPPREPO_RESULT_NO_SUCH_EXTENSION 2
#define VNAPPREPO_RESULT_MORE_DATA 234  /* the value of Windows' ERROR_MORE_DATA */
#define VNAPPREPO_RESULT_TIMEOUT 258    /* (WaitAppRepoChangeEx) the value of Windows' WAIT_TIMEOUT */

#ifdef __cplusplus
extern "C" {
#endif

/* Registers the application, or overwrites every field of an existing registration.
 * info is the address of a pointer to an info string ("Name=...;Main=...;..."); the names
 * Name, Main, Exccmd, SvcID, SvcBin and EventPlan are read, others ignored. "%WinDrive%" in
 * appPath, Main and SvcBin becomes the Windows drive. Pushed to the disk before it returns.
 * Answers -1 (also for a PID or value beyond the limits) or 0. */
VNAPPREPO_API int32_t VNAPPREPO_CALL InstallAppToRepo(const WCHAR* pid, const WCHAR* version,
                                                      const WCHAR* appPath, const WCHAR* const* info);

/* Changes the version and path of a registered application. Answers -1 (also for a PID,
 * version or path beyond the limits), 0 or 1. */
VNAPPREPO_API int32_t VNAPPREPO_CALL UpdateAppRepo(const WCHAR* pid, const WCHAR* version,
                                                   const WCHAR* appPath);

/* Removes the application and its extension values. Any PID is looked up, so that an entry an
 * older program stored beyond the limits can be removed. Answers -1, 0 or 1. */
VNAPPREPO_API int32_t VNAPPREPO_CALL DeleteAppRepo(const WCHAR* pid);

/* Writes the version and path, then reads the info buffer as a template and writes it back
 * with the six values set (an empty value removes its pair). No buffer is touched unless the
 * answer is 0. Answers -1, 0 or 1. Prefer QueryAppRepoEx. */
VNAPPREPO_API int32_t VNAPPREPO_CALL QueryAppRepo(const WCHAR* pid, WCHAR** version, WCHAR** appPath,
                                                  WCHAR** info);

/* Writes every registered PID followed by ";", most recently registered first; the empty text
 * when none is. Answers -1 or 0.
 * Requires: room for the whole list, which no fixed size bounds: use GetAppRepoPIDListEx. */
VNAPPREPO_API int32_t VNAPPREPO_CALL GetAppRepoPIDList(WCHAR** list);

/* Defines the extension field (for every application) and sets its value for the PID.
 * Names hold ASCII letters, digits and "_" and compare without regard to ASCII case.
 * Answers -1 (also for a PID, name or value beyond the limits), 0, 1, or 2 when the name cannot
 * be an extension field. */
VNAPPREPO_API int32_t VNAPPREPO_CALL SetAppRepoExt(const WCHAR* pid, const WCHAR* name, const WCHAR* value);

/* Writes the extension's value for the PID. Answers -1, 0, 1 or 2. Prefer GetAppRepoExtEx. */
VNAPPREPO_API int32_t VNAPPREPO_CALL GetAppRepoExt(const WCHAR* pid, const WCHAR* name, WCHAR** value);

/* Writes the full name ("ext_" included) and the value of the index-th extension field.
 * A negative index answers 0 with both texts empty. Answers -1, 0, 1 or 2. Prefer
 * GetAppRepoExtAEx. */
VNAPPREPO_API int32_t VNAPPREPO_CALL GetAppRepoExtA(const WCHAR* pid, int32_t index, WCHAR** name,
                                                    WCHAR** value);

/* Writes the number of extension fields (the same for every application); the count is 0 on
 * every answer but 0. Answers -1, 0 or 1. */
VNAPPREPO_API int32_t VNAPPREPO_CALL GetAppRepoExtCount(const WCHAR* pid, int32_t* count);

/* Empties the extension's value for the PID; the field stays defined. Answers -1 (also for a
 * PID beyond the limits), 0, 1 or 2. */
VNAPPREPO_API int32_t VNAPPREPO_CALL DeleteAppRepoExt(const WCHAR* pid, const WCHAR* name);

/* The sized calls. Each output is a buffer, its capacity in characters (the terminator
 * included) and the address of a count the library sets to the characters the answer takes,
 * terminator included, on the answers 0 and 234 (0 on every other answer). An answer that fits is
 * written whole with its terminator. When one does not fit the call answers 234
 * (VNAPPREPO_RESULT_MORE_DATA) and writes no buffer; call again with the needed room (the
 * register may have grown meanwhile). A null buffer is not wanted: it is never written and never
 * too small, but its count is still set, so passing null buffers asks for the sizes alone.
 * A null count address is not written; a capacity below 1 holds nothing.
 * Requires: each buffer has room for its capacity. */

/* GetAppRepoPIDList into a buffer of the given capacity. Answers -1, 0 or 234. */
VNAPPREPO_API int32_t VNAPPREPO_CALL GetAppRepoPIDListEx(WCHAR* list, int32_t listCapacity,
                                                         int32_t* listNeeded);

/* QueryAppRepo into buffers of the given capacities. The template is read from the info buffer
 * up to its first zero character or its capacity, whichever comes first; on 234 it is left
 * there, to be copied into the larger buffer. Answers -1, 0, 1 or 234. */
VNAPPREPO_API int32_t VNAPPREPO_CALL QueryAppRepoEx(const WCHAR* pid, WCHAR* version, int32_t versionCapacity,
                                                    int32_t* versionNeeded, WCHAR* appPath,
                                                    int32_t appPathCapacity, int32_t* appPathNeeded,
                                                    WCHAR* info, int32_t infoCapacity, int32_t* infoNeeded);

/* GetAppRepoExt into a buffer of the given capacity. Answers -1, 0, 1, 2 or 234. */
VNAPPREPO_API int32_t VNAPPREPO_CALL GetAppRepoExtEx(const WCHAR* pid, const WCHAR* name, WCHAR* value,
                                                     int32_t valueCapacity, int32_t* valueNeeded);

/* GetAppRepoExtA into buffers of the given capacities. Answers -1, 0, 1, 2 or 234. */
VNAPPREPO_API int32_t VNAPPREPO_CALL GetAppRepoExtAEx(const WCHAR* pid, int32_t index, WCHAR* name,
                                                      int32_t nameCapacity, int32_t* nameNeeded, WCHAR* value,
                                                      int32_t valueCapacity, int32_t* valueNeeded);

/* Waits until another call commits a change to the register (any process's), or until
 * timeoutMilliseconds pass (0xFFFFFFFF: no limit). Woken by the system's notification of changes
 * to the register's folder, never by polling. On 0, change gets the change log's line of the
 * newest change (one line of JSON, see the README; empty when the log holds none for it). On 234
 * the change has happened as on 0 and only its line did not fit; a next call waits for the next
 * change. Answers -1 (the register's folder cannot be watched), 0, 234 or 258
 * (VNAPPREPO_RESULT_TIMEOUT). Exported at ordinal 15. */
VNAPPREPO_API int32_t VNAPPREPO_CALL WaitAppRepoChangeEx(uint32_t timeoutMilliseconds, WCHAR* change,
                                                         int32_t changeCapacity, int32_t* changeNeeded);

#ifdef __cplusplus
}
#endif

#endif /* VNAPPREPO_H */

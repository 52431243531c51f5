/* VNAppRepo: the machine-wide register of installed applications.
 *
 * Every function opens the repository file, does one piece of work, makes it durable and
 * releases everything before it returns; nothing is kept between calls. Texts are
 * zero-terminated UTF-16. Result codes:
 *   -1  the repository could not be used (held too long by another process, not a valid
 *       repository, cannot be opened or created, or a failure inside the library);
 *       nothing was changed
 *    0  success
 *    1  no application is registered under the PID
 *    2  no such extension field, or the index is not below the number of extension fields
 *
 * Inputs: a null text pointer counts as the empty text.
 * Outputs: each WCHAR** is the address of the caller's variable that points at the caller's
 * buffer. The library writes the whole text plus a terminator into that buffer and never
 * changes the variable; a null address or a null buffer pointer is simply not written.
 * Requires: every buffer holds the longest text it can receive plus the terminator; there is
 * no size argument.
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

#ifdef __cplusplus
extern "C" {
#endif

/* Registers the application, or overwrites every field of an existing registration.
 * info is the address of a pointer to an info string ("Name=...;Main=...;..."); the names
 * Name, Main, Exccmd, SvcID, SvcBin and EventPlan are read, others ignored. "%WinDrive%" in
 * appPath, Main and SvcBin becomes the Windows drive. Pushed to the disk before it returns.
 * Answers -1 or 0. */
VNAPPREPO_API int32_t VNAPPREPO_CALL InstallAppToRepo(const WCHAR* pid, const WCHAR* version,
                                                      const WCHAR* appPath, const WCHAR* const* info);

/* Changes the version and path of a registered application. Answers -1, 0 or 1. */
VNAPPREPO_API int32_t VNAPPREPO_CALL UpdateAppRepo(const WCHAR* pid, const WCHAR* version,
                                                   const WCHAR* appPath);

/* Removes the application and its extension values. Answers -1, 0 or 1. */
VNAPPREPO_API int32_t VNAPPREPO_CALL DeleteAppRepo(const WCHAR* pid);

/* Writes the version and path, then reads the info buffer as a template and writes it back
 * with the six values set (an empty value removes its pair). No buffer is touched unless the
 * answer is 0. Answers -1, 0 or 1. */
VNAPPREPO_API int32_t VNAPPREPO_CALL QueryAppRepo(const WCHAR* pid, WCHAR** version, WCHAR** appPath,
                                                  WCHAR** info);

/* Writes every registered PID followed by ";", most recently registered first; the empty text
 * when none is. Answers -1 or 0. */
VNAPPREPO_API int32_t VNAPPREPO_CALL GetAppRepoPIDList(WCHAR** list);

/* Defines the extension field (for every application) and sets its value for the PID.
 * Names hold ASCII letters, digits and "_" and compare without regard to ASCII case.
 * Answers -1, 0, 1, or 2 when the name cannot be an extension field. */
VNAPPREPO_API int32_t VNAPPREPO_CALL SetAppRepoExt(const WCHAR* pid, const WCHAR* name, const WCHAR* value);

/* Writes the extension's value for the PID. Answers -1, 0, 1 or 2. */
VNAPPREPO_API int32_t VNAPPREPO_CALL GetAppRepoExt(const WCHAR* pid, const WCHAR* name, WCHAR** value);

/* Writes the full name ("ext_" included) and the value of the index-th extension field.
 * A negative index answers 0 with both texts empty. Answers -1, 0, 1 or 2. */
VNAPPREPO_API int32_t VNAPPREPO_CALL GetAppRepoExtA(const WCHAR* pid, int32_t index, WCHAR** name,
                                                    WCHAR** value);

/* Writes the number of extension fields (the same for every application); the count is 0 on
 * every answer but 0. Answers -1, 0 or 1. */
VNAPPREPO_API int32_t VNAPPREPO_CALL GetAppRepoExtCount(const WCHAR* pid, int32_t* count);

/* Empties the extension's value for the PID; the field stays defined. Answers -1, 0, 1 or 2. */
VNAPPREPO_API int32_t VNAPPREPO_CALL DeleteAppRepoExt(const WCHAR* pid, const WCHAR* name);

#ifdef __cplusplus
}
#endif

#endif /* VNAPPREPO_H */

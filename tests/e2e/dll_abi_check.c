/* Loads VNAppRepo.dll at run time and calls its exports through GetProcAddress, by name and by
 * ordinal, with stdcall pointers: proves the names, the ordinals and the calling convention that
 * callers built against nothing but the DLL rely on. Windows only; argument 1 is the DLL's path.
 * Works on the machine's real repository with PIDs of its own, which it removes again. */
#include <windows.h>

#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <wchar.h>

typedef int32_t(__stdcall* InstallFn)(const wchar_t*, const wchar_t*, const wchar_t*, const wchar_t* const*);
typedef int32_t(__stdcall* UpdateFn)(const wchar_t*, const wchar_t*, const wchar_t*);
typedef int32_t(__stdcall* DeleteFn)(const wchar_t*);
typedef int32_t(__stdcall* QueryFn)(const wchar_t*, wchar_t**, wchar_t**, wchar_t**);
typedef int32_t(__stdcall* ListFn)(wchar_t**);
typedef int32_t(__stdcall* SetExtFn)(const wchar_t*, const wchar_t*, const wchar_t*);
typedef int32_t(__stdcall* GetExtFn)(const wchar_t*, const wchar_t*, wchar_t**);
typedef int32_t(__stdcall* GetExtAFn)(const wchar_t*, int32_t, wchar_t**, wchar_t**);
typedef int32_t(__stdcall* CountFn)(const wchar_t*, int32_t*);
typedef int32_t(__stdcall* DeleteExtFn)(const wchar_t*, const wchar_t*);
typedef int32_t(__stdcall* ListExFn)(wchar_t*, int32_t, int32_t*);
typedef int32_t(__stdcall* QueryExFn)(const wchar_t*, wchar_t*, int32_t, int32_t*, wchar_t*, int32_t, int32_t*,
                                      wchar_t*, int32_t, int32_t*);
typedef int32_t(__stdcall* GetExtExFn)(const wchar_t*, const wchar_t*, wchar_t*, int32_t, int32_t*);
typedef int32_t(__stdcall* GetExtAExFn)(const wchar_t*, int32_t, wchar_t*, int32_t, int32_t*, wchar_t*, int32_t,
                                        int32_t*);
typedef int32_t(__stdcall* WaitExFn)(uint32_t, wchar_t*, int32_t, int32_t*);

/* One resolved set of the exports. The scenario sees only this table, so the same code tests both
   ways of looking a function up. */
struct Exports {
  InstallFn install;
  UpdateFn update;
  DeleteFn remove;
  QueryFn query;
  ListFn list;
  SetExtFn setExt;
  GetExtFn getExt;
  GetExtAFn getExtA;
  CountFn count;
  DeleteExtFn deleteExt;
  ListExFn listEx;
  QueryExFn queryEx;
  GetExtExFn getExtEx;
  GetExtAExFn getExtAEx;
};

/* Also passed as the capacity in the sized calls, so it must stay the true length of all three
   buffers. Static storage keeps their 384 KiB (3 x 65536 two-byte characters) off the stack. */
enum { kBufferCharacters = 65536 };
static wchar_t bufferA[kBufferCharacters], bufferB[kBufferCharacters], bufferC[kBufferCharacters];
static int failures = 0;

/* Needs a variable called how in the scope where it is used; it labels the message with the table
   under test. Execution continues after a failure, so later steps run even when an earlier one
   went wrong. */
#define EXPECT(condition)                                                  \
  do {                                                                     \
    if (!(condition)) {                                                    \
      fprintf(stderr, "%s:%d: %s: %s failed\n", __FILE__, __LINE__, how, #condition); \
      ++failures;                                                          \
    }                                                                      \
  } while (0)

/* The stack pointer, read where the caller's frame is at rest. */
#define STACK_POINTER(into) __asm__ volatile("movl %%esp, %0" : "=r"(into))

/* Evaluates a call of an export and checks that the callee removed exactly its own arguments
 * (stdcall): the stack pointer is back where it was. The answer goes to result. */
#define CALL(result, call)                                                   \
  do {                                                                       \
    uintptr_t before_, after_;                                               \
    STACK_POINTER(before_);                                                  \
    result = (call);                                                         \
    STACK_POINTER(after_);                                                   \
    if (before_ != after_) {                                                 \
      fprintf(stderr, "%s:%d: %s: %s left the stack off by %ld bytes\n", __FILE__, __LINE__, how, \
              #call, (long)(after_ - before_));                              \
      ++failures;                                                            \
    }                                                                        \
  } while (0)

/* Returns NULL after counting the failure instead of exiting, so one run reports every missing
   export. The caller must look at failures before using the pointers. */
static FARPROC ByName(HMODULE module, const char* name) {
  FARPROC address = GetProcAddress(module, name);
  if (address == NULL) {
    fprintf(stderr, "no export named %s\n", name);
    ++failures;
  }
  return address;
}

/* MAKEINTRESOURCEA puts the ordinal in the low word of a pointer whose high part is zero, which is
   how GetProcAddress tells an ordinal from a name string. */
static FARPROC ByOrdinal(HMODULE module, WORD ordinal) {
  FARPROC address = GetProcAddress(module, MAKEINTRESOURCEA(ordinal));
  if (address == NULL) {
    fprintf(stderr, "no export at ordinal %u\n", (unsigned)ordinal);
    ++failures;
  }
  return address;
}

/* Registers, reads, lists, changes and removes one application through the table of exports,
 * checking every answer and, after every call, the stack. */
static void Exercise(const struct Exports* e, const char* how, const wchar_t* pid) {
  const wchar_t* info = L"Name=Editor;Main=%WinDrive%Ed\\ed.exe;SvcID=EdSvc";
  wchar_t* a = bufferA;
  wchar_t* b = bufferB;
  wchar_t* c = bufferC;
  /* A start value that no check accepts, so a count the export fails to write is noticed. */
  int32_t count = -5;
  int32_t r = 0;

  CALL(r, e->install(pid, L"1.0", L"%WinDrive%Ed", &info));
  EXPECT(r == 0);
  /* The info buffer is input as well as output: it goes in as a list of empty keys. The expected
     answer keeps only the three keys that were installed with values and drops Exccmd, SvcBin and
     EventPlan. */
  wcscpy(c, L"Name=;Main=;Exccmd=;SvcID=;SvcBin=;EventPlan=");
  CALL(r, e->query(pid, &a, &b, &c));
  EXPECT(r == 0);
  EXPECT(wcscmp(a, L"1.0") == 0);
  EXPECT(wcscmp(b, L"C:\\Ed") == 0);
  EXPECT(wcscmp(c, L"Name=Editor;Main=C:\\Ed\\ed.exe;SvcID=EdSvc;") == 0);
  /* The export takes pointers to pointers but must fill the caller's buffers and leave the
     pointers alone. */
  EXPECT(a == bufferA && b == bufferB && c == bufferC);

  CALL(r, e->list(&a));
  EXPECT(r == 0);
  {
    wchar_t entry[128];
    /* The semicolon ends the entry, so a longer PID that merely begins with this one does not
       match. The list is searched, not compared whole, because the real repository may hold other
       applications. */
    swprintf(entry, 128, L"%ls;", pid);
    EXPECT(wcsstr(a, entry) != NULL);
  }

  CALL(r, e->update(pid, L"2.0", L"C:\\Ed2"));
  EXPECT(r == 0);
  CALL(r, e->query(pid, &a, &b, &c));
  EXPECT(r == 0);
  EXPECT(wcscmp(a, L"2.0") == 0);

  CALL(r, e->setExt(pid, L"AbiColor", L"red"));
  EXPECT(r == 0);
  /* Set as AbiColor and read as abicolor: key lookup must ignore case. */
  CALL(r, e->getExt(pid, L"abicolor", &a));
  EXPECT(r == 0);
  EXPECT(wcscmp(a, L"red") == 0);
  CALL(r, e->count(pid, &count));
  EXPECT(r == 0);
  EXPECT(count >= 1);
  /* Indexes start at 0, so count is one past the last entry and must give 2. An index of -1 is
     expected to succeed with two empty strings instead. */
  CALL(r, e->getExtA(pid, count, &a, &b));
  EXPECT(r == 2);
  CALL(r, e->getExtA(pid, -1, &a, &b));
  EXPECT(r == 0);
  EXPECT(a[0] == 0 && b[0] == 0);

  /* The sized calls: an answer that fits, and one that does not (234 and the room it needs). */
  {
    int32_t needA = -1, needB = -1, needC = -1;
    /* A marker to show that a call with too little room leaves the buffer untouched. */
    wcscpy(bufferA, L"keep");
    CALL(r, e->listEx(bufferA, 2, &needA));
    EXPECT(r == 234);
    /* At least the PID, its semicolon and the terminating null: 15 + 2 = 17 for e2e-abi-by-name. */
    EXPECT(needA >= (int32_t)wcslen(pid) + 2);
    EXPECT(wcscmp(bufferA, L"keep") == 0);
    /* The capacity is passed by value before the call writes needA, so one variable can serve as
       both. Exactly the reported room must be enough. */
    CALL(r, e->listEx(bufferA, needA, &needA));
    EXPECT(r == 0);
    /* A NULL buffer with capacity 0 only asks for the size and answers 0, not 234. */
    CALL(r, e->listEx(NULL, 0, &needB));
    EXPECT(r == 0 && needB == needA);
    wcscpy(bufferC, L"Name=;Main=;Exccmd=;SvcID=;SvcBin=;EventPlan=");
    CALL(r, e->queryEx(pid, bufferA, kBufferCharacters, &needA, bufferB, kBufferCharacters, &needB, bufferC,
                       kBufferCharacters, &needC));
    EXPECT(r == 0);
    /* Sizes include the terminating null: 2.0 needs 3 + 1 = 4, and C:\Ed2 needs 6 + 1 = 7. */
    EXPECT(wcscmp(bufferA, L"2.0") == 0 && needA == 4);
    EXPECT(wcscmp(bufferB, L"C:\\Ed2") == 0 && needB == 7);
    /* The update changed version and path only, so Main still points into C:\Ed. */
    EXPECT(wcscmp(bufferC, L"Name=Editor;Main=C:\\Ed\\ed.exe;SvcID=EdSvc;") == 0);
    /* Three characters hold red but not its null, so this must fail and ask for 4; the next call
       gives exactly 4. */
    CALL(r, e->getExtEx(pid, L"AbiColor", bufferA, 3, &needA));
    EXPECT(r == 234 && needA == 4);
    CALL(r, e->getExtEx(pid, L"AbiColor", bufferA, 4, &needA));
    EXPECT(r == 0 && wcscmp(bufferA, L"red") == 0);
    CALL(r, e->getExtAEx(pid, count, bufferA, kBufferCharacters, &needA, bufferB, kBufferCharacters, &needB));
    /* The needs were 4 and 7 before this call, so the zeros prove that it resets them even when
       the index is out of range. */
    EXPECT(r == 2 && needA == 0 && needB == 0);
    CALL(r, e->getExtAEx(pid, 0, NULL, 0, &needA, NULL, 0, &needB));
    EXPECT(r == 0 && needA > 4);
  }
  CALL(r, e->deleteExt(pid, L"AbiColor"));
  EXPECT(r == 0);
  /* Reading an absent key succeeds with an empty string, while deleting an absent key below
     answers 2. */
  CALL(r, e->getExt(pid, L"AbiColor", &a));
  EXPECT(r == 0);
  EXPECT(a[0] == 0);
  CALL(r, e->deleteExt(pid, L"NeverSet"));
  EXPECT(r == 2);

  CALL(r, e->remove(pid));
  EXPECT(r == 0);
  /* A second removal answers 1, the same code that reading an unknown PID gives. */
  CALL(r, e->remove(pid));
  EXPECT(r == 1);
  CALL(r, e->query(pid, &a, &b, &c));
  EXPECT(r == 1);
  CALL(r, e->count(pid, &count));
  EXPECT(r == 1);
  /* count was at least 1 before, so the 0 must have been written by the failing call. */
  EXPECT(count == 0);
}

int main(int argc, char** argv) {
  HMODULE module;
  struct Exports byName, byOrdinal;
  WaitExFn waitByName, waitByOrdinal;
  const char* how;
  if (argc != 2) {
    fprintf(stderr, "usage: dll_abi_check PATH-OF-VNAppRepo.dll\n");
    return 2;
  }
  /* The library never creates the repository's folders; an installer does. */
  CreateDirectoryA("C:\\Varnolt", NULL);
  CreateDirectoryA("C:\\Varnolt\\Common", NULL);

  module = LoadLibraryA(argv[1]);
  if (module == NULL) {
    fprintf(stderr, "cannot load %s (error %lu)\n", argv[1], (unsigned long)GetLastError());
    return 1;
  }

  byName.install = (InstallFn)ByName(module, "InstallAppToRepo");
  byName.update = (UpdateFn)ByName(module, "UpdateAppRepo");
  byName.remove = (DeleteFn)ByName(module, "DeleteAppRepo");
  byName.query = (QueryFn)ByName(module, "QueryAppRepo");
  byName.list = (ListFn)ByName(module, "GetAppRepoPIDList");
  byName.setExt = (SetExtFn)ByName(module, "SetAppRepoExt");
  byName.getExt = (GetExtFn)ByName(module, "GetAppRepoExt");
  byName.getExtA = (GetExtAFn)ByName(module, "GetAppRepoExtA");
  byName.count = (CountFn)ByName(module, "GetAppRepoExtCount");
  byName.deleteExt = (DeleteExtFn)ByName(module, "DeleteAppRepoExt");
  byName.listEx = (ListExFn)ByName(module, "GetAppRepoPIDListEx");
  byName.queryEx = (QueryExFn)ByName(module, "QueryAppRepoEx");
  byName.getExtEx = (GetExtExFn)ByName(module, "GetAppRepoExtEx");
  byName.getExtAEx = (GetExtAExFn)ByName(module, "GetAppRepoExtAEx");
  waitByName = (WaitExFn)ByName(module, "WaitAppRepoChangeEx");

  byOrdinal.install = (InstallFn)ByOrdinal(module, 10);
  byOrdinal.update = (UpdateFn)ByOrdinal(module, 9);
  byOrdinal.remove = (DeleteFn)ByOrdinal(module, 8);
  byOrdinal.query = (QueryFn)ByOrdinal(module, 7);
  byOrdinal.list = (ListFn)ByOrdinal(module, 6);
  byOrdinal.setExt = (SetExtFn)ByOrdinal(module, 5);
  byOrdinal.getExt = (GetExtFn)ByOrdinal(module, 4);
  byOrdinal.getExtA = (GetExtAFn)ByOrdinal(module, 3);
  byOrdinal.count = (CountFn)ByOrdinal(module, 2);
  byOrdinal.deleteExt = (DeleteExtFn)ByOrdinal(module, 1);
  byOrdinal.listEx = (ListExFn)ByOrdinal(module, 11);
  byOrdinal.queryEx = (QueryExFn)ByOrdinal(module, 12);
  byOrdinal.getExtEx = (GetExtExFn)ByOrdinal(module, 13);
  byOrdinal.getExtAEx = (GetExtAExFn)ByOrdinal(module, 14);
  waitByOrdinal = (WaitExFn)ByOrdinal(module, 15);
  if (failures > 0) return 1;

  how = "ordinals name the same functions";
  EXPECT(byName.install == byOrdinal.install && byName.update == byOrdinal.update &&
         byName.remove == byOrdinal.remove && byName.query == byOrdinal.query &&
         byName.list == byOrdinal.list && byName.setExt == byOrdinal.setExt &&
         byName.getExt == byOrdinal.getExt && byName.getExtA == byOrdinal.getExtA &&
         byName.count == byOrdinal.count && byName.deleteExt == byOrdinal.deleteExt &&
         byName.listEx == byOrdinal.listEx && byName.queryEx == byOrdinal.queryEx &&
         byName.getExtEx == byOrdinal.getExtEx && byName.getExtAEx == byOrdinal.getExtAEx &&
         waitByName == waitByOrdinal);
  /* The waiting call through a stdcall pointer: nothing changes, so its short timeout passes. */
  how = "the waiting call";
  {
    wchar_t change[64];
    int32_t needed = -1;
    EXPECT(waitByOrdinal(20, change, 64, &needed) == 258 && needed == 0);
  }
  /* Decorated names are not exported. */
  EXPECT(GetProcAddress(module, "InstallAppToRepo@16") == NULL);
  EXPECT(GetProcAddress(module, "_InstallAppToRepo@16") == NULL);

  how = "by name";
  Exercise(&byName, how, L"e2e-abi-by-name");
  how = "by ordinal";
  Exercise(&byOrdinal, how, L"e2e-abi-by-ordinal");

  FreeLibrary(module);
  if (failures > 0) {
    fprintf(stderr, "%d checks failed\n", failures);
    return 1;
  }
  printf("VNAppRepo.dll: fifteen stdcall exports by name and by ordinal: all passed\n");
  return 0;
}

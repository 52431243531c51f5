// The changing calls of the kill stress and the log line each worker writes for them. A worker
// appends an intent line before each call and an answer line after it, each flushed before it
// goes on, so that the log tells which calls answered (and what) and which one a kill cut short;
// started again, a worker first reads what the call it was killed in left (StressModel.h):
//   T <seq> <kind> <pid> <a> <b>     the call it is about to make
//   A <seq> <answer> <ms>            the call answered after ms milliseconds
//   Q <seq> <state>                  what the register held of the cut call's PID after the kill
// Fields hold no spaces; an unfinished last line (the worker was killed while writing it) counts
// for nothing.
#pragma once

#include <cstdint>
#include <string>

namespace apprepo::stress {

// I install pid with version a, path b; U update pid to version a, path b; R remove pid;
// S set extension a of pid to b; D empty extension a of pid.
enum class CallKind : char { Install = 'I', Update = 'U', Remove = 'R', SetExt = 'S', ClearExt = 'D' };

struct StressCall {
  int64_t seq = 0;
  CallKind kind = CallKind::Install;
  std::string pid, a, b;
};

// Applications per worker: each worker changes only its own, so its log orders every change of them.
inline constexpr int kPIDsPerWorker = 5;
// Extension fields the workers share; the first value of each defines it (a rewrite).
inline constexpr int kExtFields = 4;

// The call a worker makes as its seq-th: the same on every run, so a restarted worker goes on
// where its log ends.
inline StressCall MakeCall(int worker, int64_t seq) {
  uint64_t x = static_cast<uint64_t>(worker) * 0x9E3779B97F4A7C15ull + static_cast<uint64_t>(seq) * 0xBF58476D1CE4E5B9ull;
  x ^= x >> 31;
  x *= 0x94D049BB133111EBull;
  x ^= x >> 29;
  StressCall call;
  call.seq = seq;
  call.pid = "w" + std::to_string(worker) + "p" + std::to_string(x % kPIDsPerWorker);
  const std::string s = std::to_string(seq);
  const std::string field = "F" + std::to_string((x >> 8) % kExtFields);
  switch ((x >> 16) % 20) {
    case 0: case 1: case 2: case 3: case 4: case 5:
      call.kind = CallKind::Install, call.a = "i" + s, call.b = "C:\\Apps\\w" + std::to_string(worker) + "\\" + s;
      break;
    case 6: case 7: case 8: case 9:
      call.kind = CallKind::Update, call.a = "u" + s, call.b = "C:\\Apps\\u" + s;
      break;
    case 10: case 11:
      call.kind = CallKind::Remove;
      break;
    case 12: case 13: case 14: case 15: case 16:
      call.kind = CallKind::SetExt, call.a = field, call.b = "x" + s;
      break;
    default:
      call.kind = CallKind::ClearExt, call.a = field;
      break;
  }
  return call;
}

// The intent line of a call, newline included. An empty a or b is written as "-".
inline std::string IntentLine(const StressCall& call) {
  const auto field = [](const std::string& text) { return text.empty() ? std::string("-") : text; };
  return "T " + std::to_string(call.seq) + " " + static_cast<char>(call.kind) + " " + call.pid + " " + field(call.a) +
         " " + field(call.b) + "\n";
}

inline std::string AnswerLine(int64_t seq, int32_t answer, int64_t milliseconds) {
  return "A " + std::to_string(seq) + " " + std::to_string(answer) + " " + std::to_string(milliseconds) + "\n";
}

}  // namespace apprepo::stress

// A worker of the model stress: CALLS calls on the machine's repository through the exported
// functions, on applications of its own (and now and then a read of another worker's), with a
// pause of 0 to 10 ms after each. It keeps a model of every change that answered 0, checks every
// answer and every read against it, and writes the model to RESULT at the end:
//   e2e_model_stress_worker INDEX WORKERS SEED CALLS NEW_FIELD_EVERY BASE_DEFINED APPREPO SCRATCH RESULT
// BASE_DEFINED is 1 when the register has the base fields from the start, 0 when the workers'
// first values define them. About one call in NEW_FIELD_EVERY uses a field of the pool that this worker has not used
// before, which defines it when no other worker has (0: none does). APPREPO is the command line, which an occasional
// import runs on a document written to SCRATCH. The calls follow from SEED and from the answers alone, so a correct
// library makes the same calls on every run. Exit 0 when the result is written (its problem count says how the calls
// went), 2 on wrong arguments, 3 when the result cannot be written.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ModelStress.h"
#include "ModelWorker.h"
#include "support/WindowsFaultModel.h"

int main(int argc, char** argv) {
  if (argc != 10) {
    std::fprintf(stderr,
                 "usage: e2e_model_stress_worker INDEX WORKERS SEED CALLS NEW_FIELD_EVERY BASE_DEFINED APPREPO SCRATCH "
                 "RESULT\n");
    return 2;
  }
  const int index = std::atoi(argv[1]), workers = std::atoi(argv[2]);
  const uint64_t seed = std::strtoull(argv[3], nullptr, 10);
  const int64_t calls = std::atoll(argv[4]);
  const int newFieldEvery = std::atoi(argv[5]);
  const std::string baseDefined = argv[6];
  if (index < 0 || workers <= index || calls < 0 || newFieldEvery < 0 || (baseDefined != "0" && baseDefined != "1")) {
    return 2;
  }
  apprepo::testing::InstallScannerModelFromEnvironment();
  apprepo::stress::ModelWorker worker(index, workers, seed, newFieldEvery, baseDefined == "1", argv[7], argv[8]);
  for (int64_t seq = 0; seq < calls; ++seq) worker.Step(seq);
  return apprepo::stress::WriteWorkerResult(argv[9], worker.Result()) ? 0 : 3;
}

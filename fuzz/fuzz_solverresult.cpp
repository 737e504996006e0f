// The solver-result reader over arbitrary tar bytes, into a task of two
// constraints and three variables (the shape of the seeds, which the
// library's own writer made). Oracle: the reader answers 0 or one of 2560,
// 2561 and 1051 (or 1421, the task's refusal of the archive's truncation
// tolerance), and nothing leaks (the sanitizer's leak check). Tar header
// checksums are made right first, as for the task archive target.
#include <vector>

#include "cpub/stream.h"
#include "cpub/tarfile.h"
#include "fuzzfile.h"
#include "lyrax/lyraxrec.h"
#include "lyrax/lyraxrtask.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (!lyraxfuzz::cappedenv() || size > ((size_t)1 << 18)) return 0;
  std::vector<uint8_t> bytes(data, data + size);
  lyraxfuzz::fixtarchecksums(bytes);
  LRXtask_t task = nullptr;
  lyraxfuzz::check(LRX_maketask(lyraxfuzz::cappedenv(), 2, 3, &task) == 0, "no task");
  LRX_putintparam(task, LRX_IPAR_LOG, 0);
  lyraxfuzz::check(LRX_appendcons(task, 2) == 0 && LRX_appendvars(task, 3) == 0, "no shape");
  lyraxfuzz::Bytes in{bytes.data(), bytes.size(), 0, 700};
  stream *s = stream_create(task->sys, 512, &in, lyraxfuzz::bytesread, nullptr);
  tarfile *tar = s ? tarfile_create(task->sys, s) : nullptr;
  lyraxfuzz::check(tar != nullptr, "no reader");
  const int32_t r = lyraxrtask_readsolverresult(task, 0, tar);
  tarfile_close(tar);
  stream_free(s);
  // A truncation tolerance that the task refuses is the putter's code, passed up.
  if (r != 0 && r != LRX_RES_ERR_TASK_INCOMPATIBLE && r != LRX_RES_ERR_TASK_INVALID && r != LRX_RES_ERR_SPACE &&
      r != LRX_RES_ERR_TOO_SMALL_A_TRUNCATION_VALUE) {
    fprintf(stderr, "code %d\n", r);
    lyraxfuzz::fail("an unexpected code");
  }
  LRX_deletetask(&task);
  return 0;
}

// Numbered fault points: places where a test can stop a process or make a
// step fail, to see what a crash or a refused system call at exactly that
// moment leaves behind.
//
// They exist only in builds configured with YEXA_FAULT_POINTS=ON (the test
// builds); elsewhere Y_FAULT_POINT(n) is the constant 0 and costs nothing.
// A process picks its fault from the environment:
//
//   YEXA_FAULT_POINT=N:stop     stop (SIGSTOP) on reaching point N, then go on
//   YEXA_FAULT_POINT=N:ENOSPC   make the step at point N fail with that errno
//                               (a name from the table in yfault.cc, or a number)
//
// Optionally ":FILE" after the action limits the fault to writes whose
// target path ends with FILE, so that a process writing several files can be
// caught at one of them.
#pragma once

namespace yexa::internal {

// The steps of the whole-file write (y_file_set_contents_full).
enum FaultPoint {
  kFaultTempCreated = 1,   // the temporary file exists, nothing is written yet
  kFaultWriteData = 2,     // the data is written: an errno is the write's
  kFaultBeforeRename = 3,  // the temporary file is complete, synced and closed
  kFaultRename = 4,        // the rename over the target: an errno is the rename's
};

// 0 to go on, or the errno that the step at `point` fails with. `target` is
// the file being written.
int fault_point_hit(int point, const char* target);

}  // namespace yexa::internal

#ifdef YEXA_FAULT_POINTS
#define Y_FAULT_POINT(point, target) ::yexa::internal::fault_point_hit((point), (target))
#else
#define Y_FAULT_POINT(point, target) 0
#endif

// SerialQueues: work queued under one key runs one job at a time, in the order it was queued; work of
// different keys may run side by side. Queuing never blocks and never runs a job inline, so a caller that
// sees events in their arrival order (a delivery thread, a socket's handlers) hands them on in that order
// even though the jobs run on a pool. A job may name where it runs, so that one key's short jobs stay on
// the workers while its jobs that block take the blocking pool, still in the key's order. A job may also
// take its turn under several keys at once: it runs once it is first in every one of them, and those keys
// wait for it (one window's edits and one widget's, say). Jobs queued under several keys are queued under
// all of them at once, so two such jobs stand in the same order in every key they share and none can wait
// for another that waits for it. A key with nothing queued holds nothing.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vortiq::rt {

class SerialQueues {
 public:
  // Where the jobs run: the global runtime's workers (jobs that only take short locks) or its blocking pool.
  enum class Where { workers, blocking_pool };
  using Job = std::function<void()>;

  // `where`: where a job runs that names no place of its own.
  explicit SerialQueues(Where where);
  ~SerialQueues();  // jobs still queued run all the same
  SerialQueues(const SerialQueues&) = delete;
  SerialQueues& operator=(const SerialQueues&) = delete;

  // Queues `job` behind the jobs of `key` queued before it. A job that throws is reported like a task's
  // failure; the next one still runs.
  void push(const std::string& key, Job job);
  // The same, with the job run on `where`.
  void push(const std::string& key, Job job, Where where);
  // Queues `job` behind the jobs queued before it under each of `keys` (a key given twice counts once);
  // it runs on `where`, once it is first under all of them.
  void push(std::vector<std::string> keys, Job job, Where where);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace vortiq::rt

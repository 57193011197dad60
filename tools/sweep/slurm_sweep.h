#pragma once
// A sweep on a Slurm cluster. The pairs are split over the tasks of one job array
// (sbatch --array), each task running its share with this tool into a shared results folder;
// the sweep waits with squeue, asks sacct (or scontrol, where accounting is off) how the tasks
// ended, resubmits the tasks that did not finish their share once, and merges what the tasks
// wrote into the same runs.jsonl and summary.json as a local sweep. Slurm does the scheduling.
#include <atomic>
#include <filesystem>

#include "sweep/plan.h"
#include "sweep/progress.h"

namespace vantorel::sweep {

// Answers the summary. Ctrl-C (`stop`) cancels the job and keeps what its tasks finished.
Value run_slurm(const Plan& plan, const SlurmOptions& options, Progress& progress, const std::atomic<bool>& stop);

// One task's share: the pairs whose index modulo `tasks` is `task`, run one after another into
// <out>/tasks/task-<task>.jsonl; a task-<task>.done file beside it says the share is complete.
void run_task(const Plan& plan, int task, int tasks, const std::atomic<bool>& stop);

// The indices of the pairs of one task.
std::vector<std::size_t> task_share(std::size_t pairs, int task, int tasks);

}  // namespace vantorel::sweep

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

// Answers the summary. Ctrl-C (`stop`) cancels the job and keeps what its tasks finished. With
// `resume`, the runs of the output folder and of the results folder's task files are kept and
// only the other pairs are run.
Value run_slurm(const Plan& plan, const SlurmOptions& options, bool resume, Progress& progress,
                const std::atomic<bool>& stop);

// One task's share: the pairs whose index modulo `tasks` is `task`, run one after another into
// <out>/tasks/task-<task>.jsonl, skipping those the file already holds (a resubmitted task goes
// on where it was stopped); a task-<task>.done file beside it says the share is complete.
void run_task(const Plan& plan, int task, int tasks, const std::atomic<bool>& stop);

// The batch script of the job array: its options on #SBATCH lines, each value in double quotes
// with '"' and '\' escaped as sbatch reads them and '%' doubled in the output file name, then
// the task command (already quoted for the shell). Throws naming a path or value that a batch
// script cannot hold: one with a control character such as a line break, or a results folder
// with a backslash, which would turn off the per-task names of the output files.
std::string batch_script(const std::string& task_command, const std::filesystem::path& results,
                         const SlurmOptions& options);

// The indices of the pairs of one task.
std::vector<std::size_t> task_share(std::size_t pairs, int task, int tasks);

}  // namespace vantorel::sweep

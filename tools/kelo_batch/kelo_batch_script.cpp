// kelo_batch: the chunk script, the standalone commands and the kept plan.
#include <string>
#include <vector>

#include "tools/kelo_batch/kelo_batch.h"

namespace kelo_batch {

namespace {

// Characters that sh takes literally outside quotes ("%" included: it is
// the file number pattern and means nothing to the shell).
bool safe_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string("_-+=.,/:%@").find(c) != std::string::npos;
}

// A word as the shell reads it back: as it is when it holds only safe
// characters, else in single quotes.
std::string shell_word(const std::string& word) {
  bool safe = !word.empty();
  for (char c : word) safe = safe && safe_char(c);
  if (safe) return word;
  std::string q = "'";
  for (char c : word) {
    if (c == '\'')
      q += "'\\''";
    else
      q += c;
  }
  return q + "'";
}

// Slurm reads #SBATCH values up to the first blank and expands "%" itself.
bool slurm_safe(const std::string& path, const char* what, std::string* error) {
  if (path.find_first_of(" \t%\\\"'") == std::string::npos) return true;
  *error = std::string("the ") + what + " " + path +
           " cannot be named in an #SBATCH line (no blanks, quotes or \"%\")";
  return false;
}

// "KELO_THREADS=T program -p options": the start of every chunk's run.
std::string filter_call(const Plan& plan) {
  const Request& r = plan.request;
  std::string s = "KELO_THREADS=" + std::to_string(plan.threads) + " " + shell_word(r.program) +
                  " -p";
  for (const std::string& o : r.options) s += " " + shell_word(o);
  return s;
}

bool script_unguarded(const Plan& plan, std::string* script, std::string* error) {
  const Request& r = plan.request;
  const long n = static_cast<long>(plan.chunks.size());
  const std::string logdir = shell_word(r.logdir);
  std::string s = "#!/bin/sh\n";
  s += "# kelo_batch: " + std::to_string(n) + " chunks of " + r.input + " (" +
       (plan.files ? "file" : "image") + " numbers " + std::to_string(plan.first) + " to " +
       std::to_string(plan.last) + ", " + std::to_string(r.chunk) + " a chunk) into " +
       r.output + ".\n";
  s += "# GNU parallel runs it as \"sh kelo_batch.sh N\", Slurm as task N of the job\n";
  s += "# array; chunk N keeps its exit code in chunk-N.exit next to chunk-N.log.\n";
  if (r.engine == Engine::Slurm) {
    if (!slurm_safe(r.workdir, "working directory", error) ||
        !slurm_safe(r.logdir, "log folder", error))
      return false;
    s += "#SBATCH --job-name=kelo_batch\n";
    s += "#SBATCH --array=1-" + std::to_string(n);
    if (plan.jobs > 0) s += "%" + std::to_string(plan.jobs);
    s += "\n#SBATCH --cpus-per-task=" + std::to_string(plan.threads) + "\n";
    s += "#SBATCH --chdir=" + r.workdir + "\n";
    s += "#SBATCH --output=" + r.logdir + "/chunk-%a.log\n";
    for (const std::string& extra : r.sbatch) s += "#SBATCH " + extra + "\n";
  }
  s += "chunk=${1:-$SLURM_ARRAY_TASK_ID}\n";
  s += "case $chunk in\n";
  for (const Chunk& c : plan.chunks)
    s += std::to_string(c.number) + ") input=" + shell_word(c.input) +
         " output=" + shell_word(c.output) + " ;;\n";
  s += "*) echo \"kelo_batch.sh: no chunk $chunk\" >&2; exit 2 ;;\n";
  s += "esac\n";
  // The program's standard error goes to the end of the log, after its
  // progress lines (which a file buffers until the end): the failure
  // report is then the last thing in the log.
  s += "err=" + logdir + "/chunk-$chunk.err\n";
  s += "rm -f " + logdir + "/chunk-$chunk.exit\n";
  s += "cd " + shell_word(r.workdir) + " && " + filter_call(plan) +
       " \"$input\" \"$output\" 2>\"$err\"\n";
  s += "status=$?\n";
  s += "cat \"$err\" >&2 2>/dev/null; rm -f \"$err\"\n";
  s += "echo $status >" + logdir + "/chunk-$chunk.exit\n";
  s += "exit $status\n";
  *script = s;
  return true;
}

}  // namespace

bool chunk_script(const Plan& plan, std::string* script, std::string* error) {
  try {
    return script_unguarded(plan, script, error);
  } catch (const std::exception&) {
    *error = "out of memory";
    return false;
  }
}

bool chunk_commands(const Plan& plan, std::string* text, std::string* error) {
  try {
    const std::string start = "cd " + shell_word(plan.request.workdir) + " && " + filter_call(plan);
    std::string s;
    for (const Chunk& c : plan.chunks)
      s += start + " " + shell_word(c.input) + " " + shell_word(c.output) + "\n";
    *text = s;
    return true;
  } catch (const std::exception&) {
    *error = "out of memory";
    return false;
  }
}

bool plan_text(const Plan& plan, std::string* text, std::string* error) {
  try {
    std::string s;
    for (const Chunk& c : plan.chunks)
      s += std::to_string(c.number) + "\t" + c.input + "\t" + c.output + "\n";
    *text = s;
    return true;
  } catch (const std::exception&) {
    *error = "out of memory";
    return false;
  }
}

bool parallel_command(const Plan& plan, const std::string& scriptfile,
                      const std::vector<long>& numbers, const std::string& hosts,
                      std::vector<std::string>* argv, std::string* error) {
  try {
    const Request& r = plan.request;
    std::vector<std::string> a = {"parallel", "--jobs", std::to_string(plan.jobs)};
    if (!hosts.empty()) a.insert(a.end(), {"--sshlogin", hosts});
    a.insert(a.end(), {"--wd", r.workdir, "--joblog", "+" + r.logdir + "/joblog",
                       "sh " + shell_word(scriptfile) + " {} >" + shell_word(r.logdir) +
                           "/chunk-{}.log 2>&1",
                       ":::"});
    for (long n : numbers) a.push_back(std::to_string(n));
    *argv = a;
    return true;
  } catch (const std::exception&) {
    *error = "out of memory";
    return false;
  }
}

}  // namespace kelo_batch

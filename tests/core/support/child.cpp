/*
 * Creates a fresh temporary directory under the test temporary root, forks, and runs a body in the
 * child with that directory as its working directory and stderr written to a file there. The
 * parent can run a companion function while the child runs. It then waits for the child, killing
 * it once a grace period has passed, and reports how the child ended along with its stderr.
 * read_file and list inspect what the child left behind. json asks the Python oracle to evaluate
 * an expression over a JSON file, making a relative path absolute first.
 */
#include "tests/core/support/child.h"
#include "tests/support/python_oracle.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace child {

Result run(const std::function<void()>& body, const std::function<void()>& alongside, int grace_seconds) {
    Result r;
    std::string base = TARNIS_TEST_TMP;
    mkdir(base.c_str(), 0755);
    std::string tmpl = base + "/core-XXXXXX";
    std::vector<char> path(tmpl.begin(), tmpl.end());
    path.push_back(0);
    // When mkdtemp fails, the Result comes back with an empty directory, exited false and status
    // -1, and no child is started.
    if (!mkdtemp(path.data()))
        return r;
    r.directory = path.data();
    std::string err_path = r.directory + "/.stderr";
    // Flushing before fork means output still buffered in the parent is not written twice, once by
    // each process.
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(r.directory.c_str()) != 0)
            _exit(99);
        int fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 2);
        close(fd);
        body();
        // exit, unlike _exit, flushes the child's stdio buffers and runs its atexit handlers once
        // the body returns.
        exit(0);
    }
    int status = 0;
    if (alongside) {
        alongside();
        const time_t until = time(nullptr) + grace_seconds;
        // With WNOHANG, waitpid returns 0 while the child is still alive, so this polls every 10
        // ms. Because time() counts whole seconds, a grace of 30 means the kill lands somewhere
        // after 30 and before 32 seconds have passed.
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (time(nullptr) > until) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                break;
            }
            usleep(10000);
        }
    } else {
        waitpid(pid, &status, 0);
    }
    r.exited = WIFEXITED(status);
    // A child killed by a signal reports status -1, and a child that exited normally reports
    // signal 0.
    r.status = r.exited ? WEXITSTATUS(status) : -1;
    r.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    r.stderr_text = read_file(err_path);
    return r;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> list(const std::string& directory, const std::string& prefix) {
    std::vector<std::string> names;
    // A directory that cannot be opened gives an empty list. Names come back in readdir order,
    // unsorted. An empty prefix matches every entry, including "." and "..".
    if (DIR* d = opendir(directory.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name).rfind(prefix, 0) == 0)
                names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

std::string json(const std::string& path, const std::string& expression) {
    std::string absolute = path;
    // A relative path is resolved against the parent's current directory so the oracle receives an
    // absolute one. If getcwd fails, the path is passed on unchanged.
    if (!absolute.empty() && absolute[0] != '/') {
        char cwd[4096];
        if (getcwd(cwd, sizeof cwd))
            absolute = std::string(cwd) + "/" + absolute;
    }
    std::string out;
    // The request under command 'j' is the path and the expression joined by a NUL byte, and the
    // answer is left in out.
    python_oracle::ask((std::string(TARNIS_SOURCE_DIR) + "/tests/support/python_oracle.py").c_str(), 'j',
                       absolute + '\0' + expression, &out);
    return out;
}

} // namespace child

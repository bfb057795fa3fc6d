/*
 * Finds this process's threads by the name that /proc gives them and asks for real-time priority
 * for those absent from an earlier listing. That listing has to be taken before the stream is
 * opened, because a thread already in it is skipped.
 */
#include "serverthreads.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sched.h>
#include <string>

namespace tovrin::media {

std::vector<pid_t> sound_server_threads()
{
    std::vector<pid_t> threads;
    std::error_code error;
    // With an error code passed, a directory that cannot be opened gives an empty list here, not
    // an exception.
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        if (std::getline(comm, name) && name == "threaded-ml")
            threads.push_back(static_cast<pid_t>(std::stol(task.path().filename().string())));
    }
    return threads;
}

bool raise_new_sound_server_threads(const std::vector<pid_t>& before)
{
    bool any = false;
    for (const pid_t thread : sound_server_threads()) {
        if (std::find(before.begin(), before.end(), thread) != before.end())
            continue;
        any = true;
        sched_param priority{};
        priority.sched_priority = sched_get_priority_min(SCHED_FIFO);
        // The result is ignored, so a true return says that a new thread was found, not that its
        // priority changed.
        sched_setscheduler(thread, SCHED_FIFO, &priority);
    }
    return any;
}

}  // namespace tovrin::media

/*
 * Checks a range of generated programs on several threads and cuts each failing one down before it
 * is reported. Workers draw indexes from a shared counter, then generate, render and check the
 * program of that seed; a failure is shrunk by running the same check on smaller candidates. Each
 * result goes into a slot reserved for its seed, so only the report callback needs the mutex. The
 * slots are tallied after the threads have joined.
 */
#include "runner.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

namespace {

// Edits program in place and undoes each edit that loses the failure, so between steps it holds
// the last accepted version. The predicate is held by reference and must outlive the shrinker.
struct shrinker {
    difftest_program program;
    const difftest_predicate &still_fails;
    int tries_left;

    bool test() {
        // With the budget spent every candidate counts as rejected, so the remaining loops restore
        // their edits and finish without another evaluation.
        if (tries_left <= 0) return false;
        tries_left--;
        return still_fails(program);
    }

    // Deletes the removable items among list[begin, end); keeps the deletion
    // when the program still fails.
    bool try_remove(std::vector<difftest_item> &list, size_t begin, size_t end) {
        std::vector<difftest_item> saved = list, kept;
        bool removed = false;
        for (size_t i = 0; i < list.size(); i++) {
            // Items that are not removable stay even inside the range, and end may lie past the
            // list.
            if (i >= begin && i < end && list[i].removable) removed = true;
            else kept.push_back(std::move(list[i]));
        }
        list = std::move(kept);
        // A range with nothing removable costs no evaluation. The test sees the whole program,
        // since list is a part of it.
        if (removed && test()) return true;
        list = std::move(saved);
        return false;
    }

    // Replaces an item by its children, in place, when the failure survives that.
    bool try_unwrap(std::vector<difftest_item> &list, size_t at) {
        if (!list[at].unwrappable) return false;
        std::vector<difftest_item> saved = list;
        // The children are moved out first because erase destroys the item that owns them.
        std::vector<difftest_item> children = std::move(list[at].children);
        list.erase(list.begin() + long(at));
        list.insert(list.begin() + long(at), children.begin(), children.end());
        if (test()) return true;
        list = std::move(saved);
        return false;
    }

    // Deletes ever smaller chunks, unwraps, then descends. True on progress.
    bool shrink_list(std::vector<difftest_item> &list) {
        bool progress = false;
        // Large cuts first, as they save the most evaluations: a list of 10 is tried in chunks of
        // 10, 5, 2 and 1.
        for (size_t chunk = list.size(); chunk > 0; chunk /= 2) {
            for (size_t begin = 0; begin < list.size();) {
                // After a deletion begin stays put, since the following items have moved down to
                // it.
                if (try_remove(list, begin, begin + chunk)) progress = true;
                else begin += chunk;
            }
        }
        for (size_t i = 0; i < list.size();) {
            // On success i now names the first child, which may itself be unwrappable.
            if (try_unwrap(list, i)) progress = true;
            else i++;
        }
        // Descending last spends no evaluations on children of items already deleted.
        for (difftest_item &item : list) progress |= shrink_list(item.children);
        return progress;
    }
};

}  // namespace

difftest_program difftest_shrink(const difftest_program &program, const difftest_predicate &still_fails,
                                 int max_tries) {
    shrinker s{program, still_fails, max_tries};
    // Passes repeat until one changes nothing, because a deletion in one list can free items in
    // another that were needed before.
    for (bool progress = true; progress && s.tries_left > 0;) {
        progress = s.shrink_list(s.program.body);
        progress |= s.shrink_list(s.program.functions);
        progress |= s.shrink_list(s.program.setup);
    }
    return s.program;
}

difftest_summary difftest_run(const difftest_tools &tools, const std::vector<difftest_mode> &modes,
                              const difftest_campaign &campaign,
                              const std::function<void(const std::string &)> &report) {
    // A negative count becomes an empty campaign. The vectors keep their size while threads run,
    // so references into them stay valid.
    std::vector<difftest_failure> found(size_t(std::max(campaign.count, 0)));
    std::vector<difftest_status> statuses(found.size(), DIFFTEST_BROKEN);
    std::atomic<size_t> next{0};
    std::mutex report_lock;

    auto worker = [&] {
        // The atomic increment gives each index to one worker, which alone writes that slot.
        for (size_t i; (i = next++) < found.size();) {
            difftest_failure &failure = found[i];
            failure.seed = campaign.first_seed + i;
            difftest_program program = difftest_generate(failure.seed, campaign.options);
            failure.result = difftest_check(tools, difftest_render(program), modes);
            statuses[i] = failure.result.status;
            if (failure.result.status == DIFFTEST_AGREE) continue;
            if (campaign.shrink_tries > 0) {
                difftest_status status = failure.result.status;
                difftest_program shrunk = difftest_shrink(
                    program,
                    [&](const difftest_program &candidate) {
                        // Requiring the same status keeps a mismatch from shrinking into a program
                        // that is merely broken.
                        return difftest_check(tools, difftest_render(candidate), modes).status == status;
                    },
                    campaign.shrink_tries);
                failure.shrunk_source = difftest_render(shrunk);
                // Shrinking returns only the program, so it is checked once more for the details
                // to report.
                failure.shrunk_result = difftest_check(tools, failure.shrunk_source, modes);
            }
            if (report) {
                std::lock_guard<std::mutex> hold(report_lock);
                report(difftest_describe(failure));
            }
        }
    };
    std::vector<std::thread> threads;
    for (int j = 0; j < std::max(campaign.jobs, 1); j++) threads.emplace_back(worker);
    for (std::thread &t : threads) t.join();

    difftest_summary summary;
    for (size_t i = 0; i < found.size(); i++) {
        switch (statuses[i]) {
        // This continue belongs to the for loop and skips the push_back below; the breaks leave
        // only the switch.
        case DIFFTEST_AGREE: summary.agreed++; continue;
        case DIFFTEST_MISMATCH: summary.mismatched++; break;
        case DIFFTEST_BROKEN: summary.broken++; break;
        }
        // Walking by index gives seed order, whichever thread finished first.
        summary.failures.push_back(std::move(found[i]));
    }
    return summary;
}

std::string difftest_describe(const difftest_failure &failure) {
    std::string text = "seed " + std::to_string(failure.seed) + ": ";
    text += failure.result.status == DIFFTEST_MISMATCH ? "MISMATCH\n" : "BROKEN (generator or toolchain)\n";
    text += failure.result.detail;
    if (!failure.shrunk_source.empty()) {
        // Only the status is compared; the differing fields may have changed while shrinking.
        text += "--- shrunk program (" + std::string(failure.shrunk_result.status == failure.result.status
                                                         ? "fails the same way"
                                                         : "no longer fails the same way") +
                "):\n";
        text += failure.shrunk_result.detail;
        text += failure.shrunk_source;
    }
    return text;
}

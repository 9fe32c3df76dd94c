// A console reporter that also keeps one named counter of every run, so a
// benchmark's main can print ratios between runs after they finish.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

class CounterReporter : public benchmark::ConsoleReporter {
  public:
    explicit CounterReporter(std::string counter) : counter_(std::move(counter)) {}

    // The counter of the run named `name`; 0 when it did not run.
    double operator[](const std::string& name) const {
        auto it = values_.find(name);
        return it == values_.end() ? 0.0 : it->second;
    }

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (run.counters.count(counter_))
                values_[run.benchmark_name()] = run.counters.at(counter_);
        ConsoleReporter::ReportRuns(runs);
    }

  private:
    std::string counter_;
    std::map<std::string, double> values_;
};

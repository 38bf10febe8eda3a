// Running a file through a graph for the media benchmarks: RenderFile,
// every renderer replaced by a Null Renderer fed by the same decoder output
// (the conversion graph's shape), no clock, run to completion; and the
// ffmpeg command on the same file.
#pragma once

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "media/media.h"
#include "testsupport/graph.h"
#include "testsupport/process.h"

namespace benchmedia {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

struct Result {
    bool ok = false;
    double build = 0, run = 0;
};

// RenderFile, then every renderer replaced by a Null Renderer fed by the
// same decoder output; no clock; run to EC_COMPLETE.
inline Result DecodeThroughGraph(const std::string &path) {
    using testsupport::FirstPin;
    using testsupport::Pins;
    Result r;
    testsupport::Graph g;
    if (!g.builder || !g.control || !g.events) return r;
    auto t0 = Clock::now();
    std::u16string wide = Utf8ToWide(path);
    if (g.builder->RenderFile(wide.c_str(), nullptr) != S_OK) return r;
    std::vector<ComPtr<IBaseFilter>> renderers;
    for (auto &f : g.Filters())
        if (Pins(f.Get(), PINDIR_OUTPUT).empty()) renderers.push_back(f);
    for (auto &rf : renderers) {
        ComPtr<IPin> in = FirstPin(rf.Get(), PINDIR_INPUT);
        if (!in) continue;
        ComPtr<IPin> upstream;
        in->ConnectedTo(upstream.PutAddr());
        g.builder->RemoveFilter(rf.Get());
        if (!upstream) continue;
        ComPtr<IBaseFilter> null = testsupport::CreateFilter(CLSID_NullRenderer);
        if (!null) return r;
        g.builder->AddFilter(null.Get(), u"Null Renderer");
        if (g.builder->Connect(upstream.Get(), FirstPin(null.Get(), PINDIR_INPUT).Get()) != S_OK) return r;
    }
    g.Unclock();
    auto t1 = Clock::now();
    const long code = g.RunToEnd(600000);
    auto t2 = Clock::now();
    g.control->Stop();
    r.ok = code == EC_COMPLETE;
    r.build = Seconds(t0, t1);
    r.run = Seconds(t1, t2);
    return r;
}

// `ffmpeg -i <file> [-vf <filters>] -f null -`: seconds, or -1 on failure.
inline double FfmpegNull(const std::string &path, const std::string &filters = "") {
    using testsupport::Quote;
    auto t0 = Clock::now();
    const bool ok = testsupport::Succeeds("ffmpeg -nostdin -loglevel error -i " + Quote(path) +
                                          (filters.empty() ? "" : " -vf " + Quote(filters)) + " -f null - ");
    auto t1 = Clock::now();
    return ok ? Seconds(t0, t1) : -1;
}

}  // namespace benchmedia

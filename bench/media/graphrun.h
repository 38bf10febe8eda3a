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

namespace benchmedia {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

inline std::vector<ComPtr<IPin>> PinsOf(IBaseFilter *f, PIN_DIRECTION want) {
    std::vector<ComPtr<IPin>> out;
    ComPtr<IEnumPins> e;
    if (FAILED(f->EnumPins(e.PutAddr()))) return out;
    IPin *p = nullptr;
    ULONG n = 0;
    while (e->Next(1, &p, &n) == S_OK) {
        ComPtr<IPin> pin;
        pin.Attach(p);
        PIN_DIRECTION d;
        pin->QueryDirection(&d);
        if (d == want) out.push_back(pin);
    }
    return out;
}

struct Result {
    bool ok = false;
    double build = 0, run = 0;
};

// RenderFile, then every renderer replaced by a Null Renderer fed by the
// same decoder output; no clock; run to EC_COMPLETE.
inline Result DecodeThroughGraph(const std::string &path) {
    Result r;
    ComPtr<IGraphBuilder> g;
    if (FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, g.PutVoid()))) return r;
    auto t0 = Clock::now();
    std::u16string wide = Utf8ToWide(path);
    if (g->RenderFile(wide.c_str(), nullptr) != S_OK) return r;
    std::vector<ComPtr<IBaseFilter>> renderers;
    {
        ComPtr<IEnumFilters> e;
        g->EnumFilters(e.PutAddr());
        IBaseFilter *f = nullptr;
        ULONG n = 0;
        while (e->Next(1, &f, &n) == S_OK) {
            ComPtr<IBaseFilter> keep;
            keep.Attach(f);
            if (PinsOf(f, PINDIR_OUTPUT).empty()) renderers.push_back(keep);
        }
    }
    for (auto &rf : renderers) {
        auto ins = PinsOf(rf.Get(), PINDIR_INPUT);
        if (ins.empty()) continue;
        ComPtr<IPin> upstream;
        ins[0]->ConnectedTo(upstream.PutAddr());
        g->RemoveFilter(rf.Get());
        if (!upstream) continue;
        ComPtr<IBaseFilter> null;
        if (FAILED(CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, null.PutVoid()))) return r;
        g->AddFilter(null.Get(), u"Null Renderer");
        if (g->Connect(upstream.Get(), PinsOf(null.Get(), PINDIR_INPUT)[0].Get()) != S_OK) return r;
    }
    ComPtr<IMediaFilter> mf;
    g->QueryInterface(IID_IMediaFilter, mf.PutVoid());
    mf->SetSyncSource(nullptr);
    ComPtr<IMediaControl> control;
    ComPtr<IMediaEvent> events;
    g->QueryInterface(IID_IMediaControl, control.PutVoid());
    g->QueryInterface(IID_IMediaEvent, events.PutVoid());
    auto t1 = Clock::now();
    if (FAILED(control->Run())) return r;
    long code = 0;
    HRESULT hr = events->WaitForCompletion(600000, &code);
    auto t2 = Clock::now();
    control->Stop();
    r.ok = SUCCEEDED(hr) && code == EC_COMPLETE;
    r.build = Seconds(t0, t1);
    r.run = Seconds(t1, t2);
    return r;
}

// `ffmpeg -i <file> [-vf <filters>] -f null -`: seconds, or -1 on failure.
inline double FfmpegNull(const std::string &path, const std::string &filters = "") {
    auto t0 = Clock::now();
    std::string cmd = "ffmpeg -nostdin -loglevel error -i '" + path + "'" + (filters.empty() ? "" : " -vf '" + filters + "'") + " -f null - ";
    int rc = std::system(cmd.c_str());
    auto t1 = Clock::now();
    return rc == 0 ? Seconds(t0, t1) : -1;
}

}  // namespace benchmedia

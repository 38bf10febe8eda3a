// Building and running filter graphs in tests: filters by class, their
// pins, the names in a graph, and a graph run to its end.
//
// Header-only; link velorin_testsupport_graph (it brings velorin_media).
#pragma once

#include <string>
#include <vector>

#include "media/media.h"

namespace testsupport {

// A new instance of a registered filter, or null.
inline ComPtr<IBaseFilter> CreateFilter(REFCLSID clsid) {
    ComPtr<IBaseFilter> f;
    CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, f.PutVoid());
    return f;
}

// The pins of `filter` in one direction, in the filter's order.
inline std::vector<ComPtr<IPin>> Pins(IBaseFilter *filter, PIN_DIRECTION dir) {
    std::vector<ComPtr<IPin>> out;
    ComPtr<IEnumPins> e;
    if (FAILED(filter->EnumPins(e.PutAddr()))) return out;
    IPin *p = nullptr;
    ULONG n = 0;
    while (e->Next(1, &p, &n) == S_OK && n == 1) {
        ComPtr<IPin> pin;
        pin.Attach(p);
        PIN_DIRECTION d;
        pin->QueryDirection(&d);
        if (d == dir) out.push_back(pin);
    }
    return out;
}

// First pin of `filter` in the given direction (only an unconnected one
// when freeOnly), or null.
inline ComPtr<IPin> FirstPin(IBaseFilter *filter, PIN_DIRECTION dir, bool freeOnly = false) {
    for (auto &pin : Pins(filter, dir)) {
        ComPtr<IPin> peer;
        const bool connected = SUCCEEDED(pin->ConnectedTo(peer.PutAddr())) && peer;
        if (!freeOnly || !connected) return pin;
    }
    return {};
}

// Major type of the first type a pin offers (before it is connected).
inline GUID MajorOf(IPin *pin) {
    ComPtr<IEnumMediaTypes> e;
    GUID major = GUID_NULL;
    if (FAILED(pin->EnumMediaTypes(e.PutAddr()))) return major;
    AM_MEDIA_TYPE *mt = nullptr;
    ULONG n = 0;
    if (e->Next(1, &mt, &n) == S_OK) {
        major = mt->majortype;
        DeleteMediaType(mt);
    }
    return major;
}

// Major type of a connected pin's connection; GUID_NULL when unconnected.
inline GUID ConnectedMajor(IPin *pin) {
    AM_MEDIA_TYPE mt{};
    GUID major = GUID_NULL;
    if (SUCCEEDED(pin->ConnectionMediaType(&mt))) major = mt.majortype;
    FreeMediaType(mt);
    return major;
}

// The filters in a graph, in its order.
inline std::vector<ComPtr<IBaseFilter>> FiltersOf(IFilterGraph *graph) {
    std::vector<ComPtr<IBaseFilter>> out;
    ComPtr<IEnumFilters> e;
    if (FAILED(graph->EnumFilters(e.PutAddr())) || !e) return out;
    IBaseFilter *f = nullptr;
    ULONG n = 0;
    while (e->Next(1, &f, &n) == S_OK && n == 1) {
        ComPtr<IBaseFilter> keep;
        keep.Attach(f);
        out.push_back(keep);
    }
    return out;
}

// The names the filters in a graph were added under, in its order.
inline std::vector<std::u16string> FilterNames(IFilterGraph *graph) {
    std::vector<std::u16string> names;
    for (auto &f : FiltersOf(graph)) {
        FILTER_INFO info{};
        f->QueryFilterInfo(&info);
        if (info.pGraph) info.pGraph->Release();
        names.push_back(info.achName);
    }
    return names;
}

// A filter graph manager with the interfaces tests drive it through.
struct Graph {
    ComPtr<IGraphBuilder> builder;
    ComPtr<IMediaControl> control;
    ComPtr<IMediaEventEx> events;
    ComPtr<IMediaSeeking> seeking;

    Graph() {
        CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, builder.PutVoid());
        if (!builder) return;
        builder->QueryInterface(IID_IMediaControl, control.PutVoid());
        builder->QueryInterface(IID_IMediaEventEx, events.PutVoid());
        builder->QueryInterface(IID_IMediaSeeking, seeking.PutVoid());
    }
    ~Graph() {
        if (control) control->Stop();
    }
    Graph(const Graph &) = delete;
    Graph &operator=(const Graph &) = delete;

    // No clock: the filters run as fast as they can, as a conversion does.
    void Unclock() {
        ComPtr<IMediaFilter> mf;
        builder->QueryInterface(IID_IMediaFilter, mf.PutVoid());
        if (mf) mf->SetSyncSource(nullptr);
    }
    // Runs and waits for the end: the event code (EC_COMPLETE, or the
    // error that ended the run), 0 on time-out, -1 when Run failed.
    long RunToEnd(long ms) {
        if (FAILED(control->Run())) return -1;
        long code = 0;
        return SUCCEEDED(events->WaitForCompletion(ms, &code)) ? code : 0;
    }
    std::vector<ComPtr<IBaseFilter>> Filters() { return FiltersOf(builder.Get()); }
};

}  // namespace testsupport

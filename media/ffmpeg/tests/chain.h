// Builds source -> splitter -> decoders -> fake sinks by hand, without a
// graph manager, and drives the filters' states directly.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "harness.h"
#include "media/baseclasses.h"
#include "mediaff/filters.h"
#include "mediaff/mediatypes.h"
#include "testsupport/graph.h"

namespace mediaff::fixtures {

using testsupport::CreateFilter;
using testsupport::MajorOf;
using testsupport::Pins;

// Compares only the major type.
inline bool IsVideo(const CMediaType &mt) { return *mt.Type() == MEDIATYPE_Video; }
inline bool IsPcm(const CMediaType &mt) {
    PcmType p;
    return ParsePcmType(mt, &p);
}
inline bool IsPicture(const CMediaType &mt) {
    PictureType t;
    return ParsePictureType(mt, &t);
}
// Like IsPicture, but the picture format must also be IYUV.
inline bool IsIyuv(const CMediaType &mt) {
    PictureType t;
    return ParsePictureType(mt, &t) && t.format == PictureFormat::IYUV;
}

// source -> splitter -> (decoder -> sink) for each stream.
struct Chain {
    ComPtr<IBaseFilter> source, splitter;
    std::vector<ComPtr<IBaseFilter>> decoders;
    ComPtr<SinkFilter> video, audio;  // null when the file has no such stream
    ComPtr<IPin> videoOut;            // the splitter's pin feeding the video sink
    ComPtr<IBaseFilter> videoDecoder;
    HRESULT result = E_FAIL;          // of the first failing step, else S_OK

    // Lists the sinks, then the decoders, then the splitter, and the source last. Pause, Run, Stop
    // and the destructor all use this order.
    std::vector<IBaseFilter *> Downstream() {
        std::vector<IBaseFilter *> f;
        if (video) f.push_back(video.Get());
        if (audio) f.push_back(audio.Get());
        for (auto &d : decoders) f.push_back(d.Get());
        if (splitter) f.push_back(splitter.Get());
        if (source) f.push_back(source.Get());
        return f;
    }
    HRESULT Pause() {
        for (IBaseFilter *f : Downstream())
            if (HRESULT hr = f->Pause(); FAILED(hr)) return hr;
        return S_OK;
    }
    HRESULT Run() {
        // Every filter is paused before any filter runs, and each then runs with a start time of
        // 0.
        if (HRESULT hr = Pause(); FAILED(hr)) return hr;
        for (IBaseFilter *f : Downstream())
            if (HRESULT hr = f->Run(0); FAILED(hr)) return hr;
        return S_OK;
    }
    void Stop() {
        // Results are ignored, so every filter gets a Stop call.
        for (IBaseFilter *f : Downstream()) f->Stop();
    }
    ComPtr<IMediaSeeking> Seeking() {
        ComPtr<IMediaSeeking> s;
        // Uses the first splitter output pin that exposes IMediaSeeking, and returns null when
        // none does.
        for (auto &pin : Pins(splitter.Get(), PINDIR_OUTPUT))
            if (SUCCEEDED(pin->QueryInterface(IID_IMediaSeeking, s.PutVoid()))) break;
        return s;
    }
    bool WaitForEnd(int ms = 30000) {
        bool ok = true;
        // Both sinks are waited on even if the first times out, and each gets the full ms.
        if (video) ok = video->WaitForEnd(ms) && ok;
        if (audio) ok = audio->WaitForEnd(ms) && ok;
        return ok;
    }
    ~Chain() {
        // Stops before disconnecting, so no pin is disconnected while its filter is streaming.
        Stop();
        // Break the connections so every filter is released.
        for (IBaseFilter *f : Downstream())
            for (PIN_DIRECTION d : {PINDIR_INPUT, PINDIR_OUTPUT})
                for (auto &pin : Pins(f, d)) pin->Disconnect();
    }
};

// Connects `out` to a new sink through `filter` (a decoder or converter),
// or straight to the sink when filter is null.
inline HRESULT ConnectThrough(IPin *out, IBaseFilter *filter, SinkFilter *sink) {
    if (filter) {
        // Only the filter's first input pin and first output pin are used.
        auto ins = Pins(filter, PINDIR_INPUT);
        if (ins.empty()) return E_FAIL;
        if (HRESULT hr = out->Connect(ins[0].Get(), nullptr); FAILED(hr)) return hr;
        auto outs = Pins(filter, PINDIR_OUTPUT);
        if (outs.empty()) return E_FAIL;
        return outs[0]->Connect(sink->Pin(), nullptr);
    }
    return out->Connect(sink->Pin(), nullptr);
}

inline std::unique_ptr<Chain> BuildChain(const std::string &path, SinkFilter::Accept videoAccept = IsPicture,
                                         SinkFilter::Accept audioAccept = IsPcm, std::size_t videoHashBytes = 0,
                                         bool withAudio = true) {
    // result stays E_FAIL until the end, and each early return stores the failing HRESULT instead;
    // callers must check it.
    auto c = std::make_unique<Chain>();
    c->source = CreateFilter(CLSID_AsyncReader);
    c->splitter = CreateFilter(CLSID_FfSplitter);
    if (!c->source || !c->splitter) {
        // A filter that cannot be created is reported as REGDB_E_CLASSNOTREG.
        c->result = REGDB_E_CLASSNOTREG;
        return c;
    }
    ComPtr<IFileSourceFilter> fs;
    c->source->QueryInterface(IID_IFileSourceFilter, fs.PutVoid());
    // The path is taken as UTF-8 and widened for Load.
    std::u16string wide = Utf8ToWide(path);
    if (HRESULT hr = fs->Load(wide.c_str(), nullptr); FAILED(hr)) {
        c->result = hr;
        return c;
    }
    auto srcOut = Pins(c->source.Get(), PINDIR_OUTPUT);
    auto splIn = Pins(c->splitter.Get(), PINDIR_INPUT);
    if (HRESULT hr = srcOut[0]->Connect(splIn[0].Get(), nullptr); FAILED(hr)) {
        c->result = hr;
        return c;
    }
    for (auto &pin : Pins(c->splitter.Get(), PINDIR_OUTPUT)) {
        // Any pin that is not video is treated as audio, and all such pins are skipped when
        // withAudio is false.
        const bool video = MajorOf(pin.Get()) == MEDIATYPE_Video;
        if (!video && !withAudio) continue;
        ComPtr<SinkFilter> &slot = video ? c->video : c->audio;
        if (slot) continue;  // first stream of each kind only
        // Only the video sink gets videoHashBytes; the audio sink gets 0.
        slot = ComPtr<SinkFilter>(new SinkFilter(video ? videoAccept : audioAccept, video ? videoHashBytes : 0), false);
        auto dec = CreateFilter(CLSID_FfDecoder);
        // Added before connecting, so Downstream includes the decoder, and the destructor
        // disconnects it even when connecting fails.
        c->decoders.push_back(dec);
        if (video) {
            c->videoOut = pin;
            c->videoDecoder = dec;
        }
        // A failure ends the build, and the splitter's later pins are left unconnected.
        if (HRESULT hr = ConnectThrough(pin.Get(), dec.Get(), slot.Get()); FAILED(hr)) {
            c->result = hr;
            return c;
        }
    }
    c->result = S_OK;
    return c;
}

}  // namespace mediaff::fixtures

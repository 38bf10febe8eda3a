// The samples that carry a decoder's picture or a demuxed packet downstream
// by reference: the interfaces they answer, how long they hold their
// producer's buffer, and the properties every consumer reads from them.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "../src/framesample.h"
#include "../src/packetsample.h"

using namespace mediaff;

namespace {

// One sample of either kind with the buffer it references.
struct Made {
    IMediaSample *sample = nullptr;  // the creation reference
    AVBufferRef *buffer = nullptr;   // the producer's buffer, still held by the producer
    REFIID extraIid;
    void *extra = nullptr;            // the sample as its own interface
    BYTE *data = nullptr;
    long length = 0;
};

struct Kind {
    std::string name;
    std::function<Made()> make;
    bool startAloneKept;  // SetTime(start, nullptr) keeps the start
};

// Producers' objects live as long as the test binary: each sample takes its
// own reference, which is what the tests watch.
FramePtr g_picture;
PacketPtr g_packet;

Made MakeFrameSample() {
    if (!g_picture) {
        g_picture = MakeFrame();
        g_picture->format = AV_PIX_FMT_YUV420P;
        g_picture->width = 33;
        g_picture->height = 17;
        EXPECT_EQ(av_frame_get_buffer(g_picture.get(), 0), 0);
    }
    FramePtr ref = MakeFrame();
    EXPECT_EQ(av_frame_ref(ref.get(), g_picture.get()), 0);
    // Chroma swapped, as a YV12 consumer has them.
    const BYTE *planes[4] = {ref->data[0], ref->data[2], ref->data[1], nullptr};
    const LONG strides[4] = {ref->linesize[0], ref->linesize[2], ref->linesize[1], 0};
    Made m{nullptr, g_picture->buf[0], IID_IPlanarSample};
    m.data = ref->data[0];
    m.length = static_cast<long>(ref->linesize[0]) * ref->height;
    auto *s = new FrameSample(std::move(ref), planes, strides);
    m.sample = s;
    m.extra = static_cast<IPlanarSample *>(s);
    return m;
}

Made MakePacketSample() {
    if (!g_packet) {
        g_packet = MakePacket();
        EXPECT_EQ(av_new_packet(g_packet.get(), 1234), 0);
    }
    PacketPtr ref = MakePacket();
    EXPECT_EQ(av_packet_ref(ref.get(), g_packet.get()), 0);
    Made m{nullptr, g_packet->buf, IID_IPacketSample};
    m.data = ref->data;
    m.length = ref->size;
    auto *s = new PacketSample(std::move(ref));
    m.sample = s;
    m.extra = static_cast<IPacketSample *>(s);
    return m;
}

class Samples : public ::testing::TestWithParam<Kind> {};

// Every interface is reached from every other, unknown ones are refused
// cleanly, and the producer's buffer is held until the last reference, from
// whichever interface, is let go.
TEST_P(Samples, InterfacesAndLifetime) {
    Made m = GetParam().make();
    ASSERT_NE(m.sample, nullptr);
    EXPECT_EQ(av_buffer_get_ref_count(m.buffer), 2);

    void *p = nullptr;
    ASSERT_EQ(m.sample->QueryInterface(IID_IUnknown, &p), S_OK);
    EXPECT_EQ(p, static_cast<void *>(m.sample));
    ASSERT_EQ(m.sample->QueryInterface(IID_IMediaSample, &p), S_OK);
    EXPECT_EQ(p, static_cast<void *>(m.sample));
    ASSERT_EQ(m.sample->QueryInterface(m.extraIid, &p), S_OK);
    EXPECT_EQ(p, m.extra);
    auto *extra = static_cast<IUnknown *>(m.extra);
    ASSERT_EQ(extra->QueryInterface(IID_IMediaSample, &p), S_OK);
    EXPECT_EQ(p, static_cast<void *>(m.sample));
    p = &p;
    EXPECT_EQ(m.sample->QueryInterface(IID_IMemAllocator, &p), E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(m.sample->QueryInterface(IID_IMediaSample, nullptr), E_POINTER);

    // Creation, 3 from the sample, 1 from the extra interface.
    EXPECT_EQ(m.sample->AddRef(), 6u);
    for (ULONG left = 5; left > 0; --left) EXPECT_EQ(m.sample->Release(), left);
    EXPECT_EQ(av_buffer_get_ref_count(m.buffer), 2) << "released before the last reference";
    EXPECT_EQ(extra->Release(), 0u);
    EXPECT_EQ(av_buffer_get_ref_count(m.buffer), 1) << "the producer's buffer is still referenced";
}

TEST_P(Samples, Properties) {
    Made m = GetParam().make();
    IMediaSample *s = m.sample;

    BYTE *data = nullptr;
    EXPECT_EQ(s->GetPointer(nullptr), E_POINTER);
    ASSERT_EQ(s->GetPointer(&data), S_OK);
    EXPECT_EQ(data, m.data);
    EXPECT_EQ(s->GetSize(), m.length);
    // The payload is what it is: its actual length can only be confirmed.
    EXPECT_EQ(s->GetActualDataLength(), m.length);
    EXPECT_EQ(s->SetActualDataLength(m.length), S_OK);
    EXPECT_EQ(s->SetActualDataLength(m.length - 1), VFW_E_BUFFER_OVERFLOW);
    EXPECT_EQ(s->SetActualDataLength(0), VFW_E_BUFFER_OVERFLOW);
    EXPECT_EQ(s->GetActualDataLength(), m.length);

    struct Flag {
        HRESULT (IMediaSample::*is)();
        HRESULT (IMediaSample::*set)(BOOL);
    } flags[] = {{&IMediaSample::IsSyncPoint, &IMediaSample::SetSyncPoint},
                 {&IMediaSample::IsPreroll, &IMediaSample::SetPreroll},
                 {&IMediaSample::IsDiscontinuity, &IMediaSample::SetDiscontinuity}};
    for (const Flag &f : flags) {
        EXPECT_EQ((s->*f.is)(), S_FALSE);
        EXPECT_EQ((s->*f.set)(7), S_OK);  // any true value
        EXPECT_EQ((s->*f.is)(), S_OK);
        for (const Flag &g : flags) {
            if (&g == &f) continue;
            EXPECT_EQ((s->*g.is)(), S_FALSE) << "flags are independent";
        }
        EXPECT_EQ((s->*f.set)(FALSE), S_OK);
        EXPECT_EQ((s->*f.is)(), S_FALSE);
    }

    AM_MEDIA_TYPE *type = reinterpret_cast<AM_MEDIA_TYPE *>(&data);
    EXPECT_EQ(s->GetMediaType(nullptr), E_POINTER);
    EXPECT_EQ(s->GetMediaType(&type), S_FALSE);
    EXPECT_EQ(type, nullptr);
    AM_MEDIA_TYPE mt{};
    EXPECT_EQ(s->SetMediaType(&mt), E_NOTIMPL);
    LONGLONG a = 1, b = 2;
    EXPECT_EQ(s->SetMediaTime(&a, &b), E_NOTIMPL);
    EXPECT_EQ(s->GetMediaTime(&a, &b), VFW_E_MEDIA_TIME_NOT_SET);
    s->Release();
}

TEST_P(Samples, Times) {
    Made m = GetParam().make();
    IMediaSample *s = m.sample;
    REFERENCE_TIME start = -1, end = -1;
    EXPECT_EQ(s->GetTime(&start, &end), VFW_E_SAMPLE_TIME_NOT_SET);

    REFERENCE_TIME t0 = -400000, t1 = 333667;  // a preroll picture
    EXPECT_EQ(s->SetTime(&t0, &t1), S_OK);
    ASSERT_EQ(s->GetTime(&start, &end), S_OK);
    EXPECT_EQ(start, t0);
    EXPECT_EQ(end, t1);
    start = 0;
    EXPECT_EQ(s->GetTime(&start, nullptr), S_OK);  // either end may be left out
    EXPECT_EQ(start, t0);

    // A start without a stop: a packet keeps it and makes up a stop; a
    // picture's time is whole or not at all.
    REFERENCE_TIME t2 = 5000000;
    EXPECT_EQ(s->SetTime(&t2, nullptr), S_OK);
    start = end = -1;
    if (GetParam().startAloneKept) {
        ASSERT_EQ(s->GetTime(&start, &end), VFW_S_NO_STOP_TIME);
        EXPECT_EQ(start, t2);
        EXPECT_EQ(end, t2 + 1);
    } else {
        EXPECT_EQ(s->GetTime(&start, &end), VFW_E_SAMPLE_TIME_NOT_SET);
        EXPECT_EQ(start, -1);
    }

    EXPECT_EQ(s->SetTime(&t0, &t1), S_OK);
    EXPECT_EQ(s->SetTime(nullptr, nullptr), S_OK);
    EXPECT_EQ(s->GetTime(&start, &end), VFW_E_SAMPLE_TIME_NOT_SET);
    s->Release();
}

INSTANTIATE_TEST_SUITE_P(ByReference, Samples,
                         ::testing::Values(Kind{"Picture", MakeFrameSample, false}, Kind{"Packet", MakePacketSample, true}),
                         [](const ::testing::TestParamInfo<Kind> &i) { return i.param.name; });

// The planes come back as they were given, in the consumer's order.
TEST(FrameSampleTest, Planes) {
    Made m = MakeFrameSample();
    const BYTE *planes[4] = {};
    LONG strides[4] = {};
    auto *planar = static_cast<IPlanarSample *>(m.extra);
    EXPECT_EQ(planar->GetPlanes(nullptr, strides), E_POINTER);
    EXPECT_EQ(planar->GetPlanes(planes, nullptr), E_POINTER);
    ASSERT_EQ(planar->GetPlanes(planes, strides), S_OK);
    EXPECT_EQ(planes[0], g_picture->data[0]);
    EXPECT_EQ(planes[1], g_picture->data[2]);
    EXPECT_EQ(planes[2], g_picture->data[1]);
    EXPECT_EQ(planes[3], nullptr);
    EXPECT_EQ(strides[0], g_picture->linesize[0]);
    EXPECT_EQ(strides[1], g_picture->linesize[2]);
    EXPECT_EQ(strides[3], 0);
    m.sample->Release();
}

TEST(PacketSampleTest, Packet) {
    Made m = MakePacketSample();
    const AVPacket *pkt = static_cast<IPacketSample *>(m.extra)->Packet();
    ASSERT_NE(pkt, nullptr);
    EXPECT_EQ(pkt->data, g_packet->data);
    EXPECT_EQ(pkt->size, 1234);
    m.sample->Release();
}

}  // namespace

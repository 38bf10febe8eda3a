// The splitter tells the source's tags and front cover (ISourceTags):
// from the container, from the sound stream where Ogg keeps them, with the
// front cover picked among several pictures, and none of the pictures
// offered as a media stream.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "chain.h"
#include "fixtures.h"

using namespace mediaff;
using namespace mediaff::fixtures;

namespace {

// Returns the file's raw bytes, or an empty string if it cannot be opened.
std::string ReadAll(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

const char kTitle[] = "Caf\xC3\xA9 \xC3\x9C";  // "Café Ü": two-byte characters at the end
// The title is quoted because it contains a space.
const std::string kTagArgs = std::string("-metadata title='") + kTitle +
                             "' -metadata artist=Alpha -metadata album=Dawn -metadata album_artist=Various "
                             "-metadata track=3/12 -metadata disc=1/2 -metadata date=2019 -metadata genre=Jazz "
                             "-metadata comment=Fine";

struct Pictures {
    std::string back, front;
};
// Two different one-frame images, a blue 48x32 PNG and a 96x64 test pattern JPEG, so returning the
// wrong one would show in both bytes and type.
Pictures MakePictures() {
    auto &dir = FixtureDir::Get();
    return {dir.Make("back.png", "-frames:v 1", 1, "-f lavfi -i color=c=blue:size=48x32"),
            dir.Make("front.jpg", "-frames:v 1", 1, "-f lavfi -i testsrc=size=96x64")};
}

// The file source and the splitter reading through it, as a graph connects them.
struct Loaded {
    ComPtr<IBaseFilter> source, splitter;
    Loaded() = default;
    Loaded(Loaded &&) = default;
    Loaded &operator=(Loaded &&) = default;
    // A connection holds its peer: break it so both filters go.
    ~Loaded() {
        // Disconnects whatever was connected, including a source left on its own by a failed
        // LoadSplitter.
        if (source)
            for (auto &pin : Pins(source.Get(), PINDIR_OUTPUT)) pin->Disconnect();
        if (splitter)
            for (auto &pin : Pins(splitter.Get(), PINDIR_INPUT)) pin->Disconnect();
    }
    // splitter is set only once loading and connecting have succeeded, so this tells whether the
    // whole load worked.
    explicit operator bool() const { return splitter.Get() != nullptr; }
    IBaseFilter *Get() const { return splitter.Get(); }
    HRESULT QueryInterface(REFIID riid, void **ppv) const { return splitter->QueryInterface(riid, ppv); }
};
// On any failure, splitter stays empty; the source is kept so the destructor can still disconnect
// it.
Loaded LoadSplitter(const std::string &path) {
    Loaded l;
    l.source = CreateFilter(CLSID_AsyncReader);
    auto splitter = CreateFilter(CLSID_FfSplitter);
    ComPtr<IFileSourceFilter> fs;
    if (!l.source || !splitter || FAILED(l.source->QueryInterface(IID_IFileSourceFilter, fs.PutVoid()))) return l;
    std::u16string wide = Utf8ToWide(path);
    if (fs->Load(wide.c_str(), nullptr) != S_OK) return l;
    if (Pins(l.source.Get(), PINDIR_OUTPUT)[0]->Connect(Pins(splitter.Get(), PINDIR_INPUT)[0].Get(), nullptr) != S_OK) return l;
    l.splitter = splitter;
    return l;
}

// The buffer is filled with 'x' first, so a tag left unwritten does not read as an empty string.
// The result is read up to the first NUL.
std::string Tag(ISourceTags *tags, const char *key, HRESULT *hr = nullptr) {
    char buf[kMaxSourceTagBytes];
    std::memset(buf, 'x', sizeof buf);
    HRESULT r = tags->GetTag(key, buf, sizeof buf);
    if (hr) *hr = r;
    return buf;
}

}  // namespace

TEST(SourceTags, SplitterTellsTagsAndTheFrontCover) {
    const Pictures pics = MakePictures();
    ASSERT_FALSE(pics.back.empty() || pics.front.empty());
    auto &dir = FixtureDir::Get();
    const std::string song = "-f lavfi -i sine=frequency=440:sample_rate=44100 -ac 2";
    // MP3: ID3v2.3 (the year as TYER), the back cover first, the front second.
    const std::string mp3 = dir.Make("tagged.mp3",
                                     "-map 0 -map 1 -map 2 -c:a libmp3lame -c:v copy -id3v2_version 3 " + kTagArgs +
                                         " -metadata:s:v:0 comment='Cover (back)' -metadata:s:v:1 comment='Cover (front)'"
                                         " -disposition:v attached_pic",
                                     2, song + " -i '" + pics.back + "' -i '" + pics.front + "'");
    // Ogg Vorbis keeps its comments on the sound stream.
    const std::string ogg = dir.Make("tagged.ogg", "-c:a libvorbis " + kTagArgs, 2, song);
    // A WAV with no tags and no pictures.
    const std::string plain = dir.Make("plain.wav", "-c:a pcm_s16le", 2, song);
    ASSERT_FALSE(mp3.empty() || ogg.empty() || plain.empty());

    struct Case {
        std::string path;
        bool tagged;
        std::string cover;  // expected bytes, empty without
        const char *mime;
    };
    // Only the MP3 has pictures. The back cover comes first, yet the expected bytes are the front
    // JPEG's, so the splitter must choose by picture type.
    const Case cases[] = {
        {mp3, true, ReadAll(pics.front), "image/jpeg"},
        {ogg, true, "", ""},
        {plain, false, "", ""},
    };
    const std::pair<const char *, std::string> expected[] = {
        {"title", kTitle}, {"artist", "Alpha"}, {"album", "Dawn"}, {"album_artist", "Various"}, {"track", "3/12"},
        {"disc", "1/2"},   {"date", "2019"},    {"genre", "Jazz"}, {"comment", "Fine"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        auto splitter = LoadSplitter(c.path);
        ASSERT_TRUE(splitter);
        // The pictures are no media streams: one sound pin only.
        EXPECT_EQ(Pins(splitter.Get(), PINDIR_OUTPUT).size(), 1u);
        ComPtr<ISourceTags> tags;
        ASSERT_EQ(splitter.QueryInterface(IID_ISourceTags, tags.PutVoid()), S_OK);
        for (const auto &[key, value] : expected) {
            HRESULT hr = E_FAIL;
            const std::string got = Tag(tags.Get(), key, &hr);
            // An untagged file answers S_FALSE with an empty string for each key.
            EXPECT_EQ(hr, c.tagged ? S_OK : S_FALSE) << key;
            EXPECT_EQ(got, c.tagged ? value : std::string()) << key;
        }
        LONG size = -1;
        char mime[32] = "junk";
        // With a null buffer, this asks only for the size and the MIME type.
        HRESULT hr = tags->GetCover(nullptr, &size, mime, sizeof mime);
        if (c.cover.empty()) {
            EXPECT_EQ(hr, S_FALSE);
            EXPECT_EQ(size, 0);
            EXPECT_STREQ(mime, "");
            continue;
        }
        ASSERT_EQ(hr, S_OK);
        ASSERT_EQ(size, static_cast<LONG>(c.cover.size()));
        EXPECT_STREQ(mime, c.mime);
        std::string bytes(static_cast<std::size_t>(size), '\0');
        // One byte too small: the call fails with E_OUTOFMEMORY and reports the size it needs in
        // small.
        LONG small = size - 1;
        EXPECT_EQ(tags->GetCover(reinterpret_cast<BYTE *>(bytes.data()), &small, nullptr, 0), E_OUTOFMEMORY);
        EXPECT_EQ(small, size);
        ASSERT_EQ(tags->GetCover(reinterpret_cast<BYTE *>(bytes.data()), &size, nullptr, 0), S_OK);
        EXPECT_TRUE(bytes == c.cover) << "the front cover's bytes as stored";
    }
}

TEST(SourceTags, TextsAreCutWholeAndKeysChecked) {
    const std::string ogg = FixtureDir::Get().Make("short_tagged.ogg", "-c:a libvorbis " + kTagArgs, 1,
                                                   "-f lavfi -i sine=sample_rate=44100 -ac 2");
    auto splitter = LoadSplitter(ogg);
    ASSERT_TRUE(splitter);
    ComPtr<ISourceTags> tags;
    ASSERT_EQ(splitter.QueryInterface(IID_ISourceTags, tags.PutVoid()), S_OK);
    // "Café Ü" is 8 bytes: 7 fit in an 8-byte buffer, but the last would
    // split "Ü", so 6 are given.
    char buf[8];
    ASSERT_EQ(tags->GetTag("title", buf, sizeof buf), S_OK);
    EXPECT_STREQ(buf, "Caf\xC3\xA9 ");
    // A one-byte buffer holds only the terminator, and the call still succeeds.
    char one[1] = {'x'};
    EXPECT_EQ(tags->GetTag("title", one, 1), S_OK);
    EXPECT_EQ(one[0], 0);
    // An unknown key, a zero-length buffer, a null key, or GetCover without a size pointer are
    // each refused.
    EXPECT_EQ(tags->GetTag("encoder", buf, sizeof buf), E_INVALIDARG);
    EXPECT_EQ(tags->GetTag("title", buf, 0), E_INVALIDARG);
    EXPECT_EQ(tags->GetTag(nullptr, buf, sizeof buf), E_POINTER);
    EXPECT_EQ(tags->GetCover(nullptr, nullptr, nullptr, 0), E_POINTER);
}

#include "mediaff/demuxer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "mediaff/codec.h"

extern "C" {
#include <libavutil/avstring.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/mathematics.h>
}

namespace mediaff {

std::string AvErrorText(int err) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(err, buf, sizeof buf);
    return buf;
}

FileByteReader::~FileByteReader() {
    if (fd_ >= 0) ::close(fd_);
}

bool FileByteReader::Open(const std::string &path) {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    // Non-blocking open: a named pipe under a media name must not hang us.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    fd_ = fd;
    size_ = st.st_size;
    return true;
}

int FileByteReader::Read(std::int64_t position, std::uint8_t *buffer, int size) {
    if (fd_ < 0 || position < 0 || size < 0) return -1;
    for (;;) {
        ssize_t n = ::pread(fd_, buffer, static_cast<size_t>(size), position);
        if (n >= 0) return static_cast<int>(n);
        if (errno != EINTR) return -1;
    }
}

Demuxer::Demuxer() = default;
Demuxer::~Demuxer() = default;  // fmt_ closes before io_ (reverse order)

int Demuxer::ReadCallback(void *opaque, std::uint8_t *buf, int size) {
    auto *self = static_cast<Demuxer *>(opaque);
    if (self->abort_) return AVERROR_EXIT;
    int n = self->reader_->Read(self->pos_, buf, size);
    if (n < 0) return AVERROR(EIO);
    if (n == 0) return AVERROR_EOF;
    self->pos_ += n;
    return n;
}

std::int64_t Demuxer::SeekCallback(void *opaque, std::int64_t offset, int whence) {
    auto *self = static_cast<Demuxer *>(opaque);
    std::int64_t size = self->reader_->Size();
    switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE:
        return size >= 0 ? size : AVERROR(ENOSYS);
    case SEEK_SET:
        break;
    case SEEK_CUR:
        offset += self->pos_;
        break;
    case SEEK_END:
        if (size < 0) return AVERROR(ENOSYS);
        offset += size;
        break;
    default:
        return AVERROR(EINVAL);
    }
    if (offset < 0) return AVERROR(EINVAL);
    self->pos_ = offset;
    return offset;
}

int Demuxer::InterruptCallback(void *opaque) {
    return static_cast<Demuxer *>(opaque)->abort_ ? 1 : 0;
}

void Demuxer::Close() {
    fmt_.reset();
    io_.reset();
    streams_.clear();
    wanted_.clear();
    pending_.clear();
    pendingNext_ = 0;
    startOffset_ = 0;
    landing_ = 0;
    scannedDuration_ = 0;
}

int Demuxer::Open(ByteReader *reader, const std::string &nameHint) {
    int err = OpenInternal(reader, nameHint);
    if (err < 0 || Duration() > 0) return err;
    // No duration from the container (swf and the like): read it once to
    // the end, up to a limit, then start again.
    constexpr std::int64_t kMaxScanBytes = 256ll * 1024 * 1024;
    if (reader->Size() < 0 || reader->Size() > kMaxScanBytes) return 0;
    PacketPtr pkt = MakePacket();
    std::int64_t end = 0;
    for (int n = 0; pkt && n < 1000000 && av_read_frame(fmt_.get(), pkt.get()) >= 0; ++n) {
        if (Wanted(pkt->stream_index)) {
            std::int64_t t = PacketTime(pkt.get());
            if (t != AV_NOPTS_VALUE)
                end = std::max(end, t + av_rescale_q(std::max<std::int64_t>(pkt->duration, 0), fmt_->streams[pkt->stream_index]->time_base, kRefTimeBase));
        }
        av_packet_unref(pkt.get());
    }
    err = Rewind();
    if (err >= 0) scannedDuration_ = end;
    return err;
}

int Demuxer::Rewind() {
    // Same reader, same streams in the same order: the DemuxStream entries
    // keep their addresses (the vector's storage is reused).
    std::int64_t scanned = scannedDuration_;
    int err = OpenInternal(reader_, nameHint_);
    scannedDuration_ = scanned;
    return err;
}

int Demuxer::OpenInternal(ByteReader *reader, const std::string &nameHint) {
    Close();
    nameHint_ = nameHint;
    reader_ = reader;
    pos_ = 0;
    if (!reader) return AVERROR(EINVAL);
    if (reader->Size() == 0) return AVERROR_INVALIDDATA;

    constexpr int kBufferSize = 64 * 1024;
    auto *buffer = static_cast<std::uint8_t *>(av_malloc(kBufferSize));
    if (!buffer) return AVERROR(ENOMEM);
    AVIOContext *io = avio_alloc_context(buffer, kBufferSize, 0, this, &ReadCallback, nullptr, &SeekCallback);
    if (!io) {
        av_free(buffer);
        return AVERROR(ENOMEM);
    }
    io_.reset(io);

    AVFormatContext *fmt = avformat_alloc_context();
    if (!fmt) return AVERROR(ENOMEM);
    fmt->pb = io_.get();
    fmt->flags |= AVFMT_FLAG_CUSTOM_IO;
    fmt->interrupt_callback.callback = &InterruptCallback;
    fmt->interrupt_callback.opaque = this;
    // On failure avformat_open_input frees the context itself.
    int err = avformat_open_input(&fmt, nameHint.c_str(), nullptr, nullptr);
    if (err < 0) {
        io_.reset();
        return err;
    }
    InputFormatPtr opened(fmt);
    err = avformat_find_stream_info(opened.get(), nullptr);
    if (err < 0) return err;

    wanted_.assign(opened->nb_streams, false);
    for (unsigned i = 0; i < opened->nb_streams; ++i) {
        AVStream *st = opened->streams[i];
        AVCodecParameters *par = st->codecpar;
        if (par->codec_type != AVMEDIA_TYPE_VIDEO && par->codec_type != AVMEDIA_TYPE_AUDIO) continue;
        if (par->codec_id == AV_CODEC_ID_NONE) continue;
        if (st->disposition & AV_DISPOSITION_ATTACHED_PIC) continue;
        if (par->codec_type == AVMEDIA_TYPE_VIDEO && (par->width <= 0 || par->height <= 0)) continue;
        if (par->codec_type == AVMEDIA_TYPE_AUDIO && (par->sample_rate <= 0 || par->ch_layout.nb_channels <= 0)) continue;
        DemuxStream ds;
        ds.index = static_cast<int>(i);
        ds.type = par->codec_type;
        // The container's pixel shape (MP4 pasp, MKV display size) wins over
        // the bitstream's, as players take it.
        if (par->codec_type == AVMEDIA_TYPE_VIDEO && st->sample_aspect_ratio.num > 0 && st->sample_aspect_ratio.den > 0)
            par->sample_aspect_ratio = st->sample_aspect_ratio;
        ds.codecpar = par;
        ds.timeBase = st->time_base;
        ds.startTime = st->start_time;
        if (st->duration != AV_NOPTS_VALUE && st->duration > 0)
            ds.duration = av_rescale_q(st->duration, st->time_base, kRefTimeBase);
        else if (opened->duration != AV_NOPTS_VALUE && opened->duration > 0)
            ds.duration = av_rescale_q(opened->duration, AV_TIME_BASE_Q, kRefTimeBase);
        ds.frameRate = st->avg_frame_rate.num > 0 ? st->avg_frame_rate : st->r_frame_rate;
        if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
            // Phones store the sensor's orientation and a display matrix.
            std::size_t size = 0;
            const std::uint8_t *m = av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, &size);
            if (m && size >= 9 * sizeof(std::int32_t)) {
                std::int32_t matrix[9];
                std::memcpy(matrix, m, sizeof matrix);
                ds.rotation = RotationOfDisplayMatrix(matrix);
            }
        }
        if (const AVDictionaryEntry *lang = av_dict_get(st->metadata, "language", nullptr, 0); lang && lang->value)
            ds.language = lang->value;
        ds.isDefault = (st->disposition & AV_DISPOSITION_DEFAULT) != 0;
        streams_.push_back(ds);
        wanted_[i] = true;
    }
    for (unsigned i = 0; i < opened->nb_streams; ++i)
        if (!wanted_[i]) opened->streams[i]->discard = AVDISCARD_ALL;
    // Media time 0 is where the earliest stream we deliver starts, so
    // every stream keeps its offset from the others; the container's own
    // start also counts streams nobody plays (data, subtitles).
    std::int64_t start = AV_NOPTS_VALUE;
    for (const DemuxStream &s : streams_)
        if (s.startTime != AV_NOPTS_VALUE) {
            const std::int64_t t = av_rescale_q(s.startTime, s.timeBase, kRefTimeBase);
            start = start == AV_NOPTS_VALUE ? t : std::min(start, t);
        }
    if (start == AV_NOPTS_VALUE && opened->start_time != AV_NOPTS_VALUE)
        start = av_rescale_q(opened->start_time, AV_TIME_BASE_Q, kRefTimeBase);
    startOffset_ = start == AV_NOPTS_VALUE ? 0 : start;
    fmt_ = std::move(opened);
    if (streams_.empty()) {
        fmt_.reset();
        io_.reset();
        return AVERROR_STREAM_NOT_FOUND;
    }
    return 0;
}

std::int64_t Demuxer::Duration() const {
    if (!fmt_) return 0;
    if (fmt_->duration != AV_NOPTS_VALUE && fmt_->duration > 0)
        return av_rescale_q(fmt_->duration, AV_TIME_BASE_Q, kRefTimeBase);
    std::int64_t best = scannedDuration_;
    for (const DemuxStream &s : streams_) best = std::max(best, s.duration);
    return best;
}

const char *const kSourceTagKeys[9] = {"title", "artist", "album", "album_artist", "track",
                                       "disc", "date", "genre", "comment"};

namespace {

// The names formats store each normalised key under, in order of trust
// (libavformat already maps most of them; Vorbis comments, ID3 frames and
// ASF attributes it leaves alone are looked up by their own names).
const std::vector<const char *> &TagNames(const std::string &key) {
    static const std::vector<std::pair<std::string, std::vector<const char *>>> names = {
        {"title", {"title", "TIT2"}},
        {"artist", {"artist", "author", "TPE1"}},
        {"album", {"album", "TALB", "WM/AlbumTitle"}},
        {"album_artist", {"album_artist", "albumartist", "album artist", "TPE2", "WM/AlbumArtist"}},
        {"track", {"track", "tracknumber", "TRCK", "WM/TrackNumber"}},
        {"disc", {"disc", "discnumber", "TPOS", "WM/PartOfSet"}},
        {"date", {"date", "year", "TDRC", "TYER", "TDRL", "WM/Year", "ICRD"}},
        {"genre", {"genre", "TCON", "WM/Genre"}},
        {"comment", {"comment", "description", "COMM"}},
    };
    static const std::vector<const char *> none;
    for (const auto &n : names)
        if (n.first == key) return n.second;
    return none;
}

// A text worth carrying: not empty, not only blanks.
bool HasText(const char *v) {
    if (!v) return false;
    for (; *v; ++v)
        if (*v != ' ' && *v != '\t') return true;
    return false;
}

const char *PictureMime(const AVCodecParameters *par, const std::uint8_t *d, int size) {
    if (size >= 3 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF) return "image/jpeg";
    if (size >= 8 && std::memcmp(d, "\x89PNG\r\n\x1a\n", 8) == 0) return "image/png";
    if (size >= 6 && (std::memcmp(d, "GIF87a", 6) == 0 || std::memcmp(d, "GIF89a", 6) == 0)) return "image/gif";
    if (size >= 2 && d[0] == 'B' && d[1] == 'M') return "image/bmp";
    switch (par->codec_id) {
    case AV_CODEC_ID_MJPEG: return "image/jpeg";
    case AV_CODEC_ID_PNG: return "image/png";
    case AV_CODEC_ID_GIF: return "image/gif";
    case AV_CODEC_ID_BMP: return "image/bmp";
    default: return nullptr;
    }
}

bool IsFrontCover(const AVStream *st) {
    // ID3 and FLAC say the picture's role in the comment, Matroska
    // attachments only by their file name.
    const AVDictionaryEntry *c = av_dict_get(st->metadata, "comment", nullptr, 0);
    if (c && av_strcasecmp(c->value, "Cover (front)") == 0) return true;
    const AVDictionaryEntry *f = av_dict_get(st->metadata, "filename", nullptr, 0);
    return f && av_strncasecmp(f->value, "cover", 5) == 0;
}

}  // namespace

SourceTags Demuxer::Tags() const {
    SourceTags out;
    if (!fmt_) return out;
    // The container's own tags first; Ogg and some FLAC keep theirs on the
    // sound stream.
    std::vector<const AVDictionary *> dicts{fmt_->metadata};
    for (const DemuxStream &s : streams_)
        if (s.type == AVMEDIA_TYPE_AUDIO) {
            dicts.push_back(fmt_->streams[s.index]->metadata);
            break;
        }
    for (const char *key : kSourceTagKeys) {
        const char *found = nullptr;
        for (const AVDictionary *d : dicts) {
            for (const char *name : TagNames(key)) {
                const AVDictionaryEntry *e = av_dict_get(d, name, nullptr, 0);
                if (e && HasText(e->value)) {
                    found = e->value;
                    break;
                }
            }
            if (found) break;
        }
        if (found) out.tags.emplace_back(key, found);
    }
    const AVStream *pick = nullptr;
    for (unsigned i = 0; i < fmt_->nb_streams; ++i) {
        const AVStream *st = fmt_->streams[i];
        if (!(st->disposition & AV_DISPOSITION_ATTACHED_PIC) || st->attached_pic.size <= 0) continue;
        if (st->attached_pic.size > kMaxCoverBytes) continue;
        if (!PictureMime(st->codecpar, st->attached_pic.data, st->attached_pic.size)) continue;
        if (!pick || (IsFrontCover(st) && !IsFrontCover(pick))) pick = st;
    }
    if (pick) {
        out.cover.assign(pick->attached_pic.data, pick->attached_pic.data + pick->attached_pic.size);
        out.coverMime = PictureMime(pick->codecpar, pick->attached_pic.data, pick->attached_pic.size);
    }
    return out;
}

const char *Demuxer::FormatName() const {
    return fmt_ && fmt_->iformat ? fmt_->iformat->name : "";
}

bool Demuxer::Wanted(int streamIndex) const {
    return streamIndex >= 0 && static_cast<std::size_t>(streamIndex) < wanted_.size() && wanted_[streamIndex];
}

int Demuxer::ReadPacket(AVPacket *pkt) {
    if (!fmt_) return AVERROR(EINVAL);
    if (pendingNext_ < pending_.size()) {
        av_packet_move_ref(pkt, pending_[pendingNext_++].get());
        if (pendingNext_ == pending_.size()) {
            pending_.clear();
            pendingNext_ = 0;
        }
        return 0;
    }
    for (;;) {
        if (abort_) return AVERROR_EXIT;
        int err = av_read_frame(fmt_.get(), pkt);
        if (err < 0) return err;
        if (Wanted(pkt->stream_index)) return 0;
        av_packet_unref(pkt);
    }
}

std::int64_t Demuxer::PacketTime(const AVPacket *pkt) const {
    std::int64_t ts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
    return ToMediaTime(pkt->stream_index, ts);
}

int Demuxer::RawSeek(std::int64_t absolute, int streamIndex) {
    AVStream *st = fmt_->streams[streamIndex];
    std::int64_t ts = av_rescale_q(absolute, kRefTimeBase, st->time_base);
    int err = av_seek_frame(fmt_.get(), streamIndex, ts, AVSEEK_FLAG_BACKWARD);
    if (err < 0) {
        // Formats without an index may still allow a search by timestamp.
        std::int64_t t = av_rescale_q(absolute, kRefTimeBase, AV_TIME_BASE_Q);
        err = avformat_seek_file(fmt_.get(), -1, INT64_MIN, t, t, 0);
    }
    if (err < 0) {
        // Before the first indexed key frame (or no index at all): the first
        // key frame after the position is the best there is.
        err = av_seek_frame(fmt_.get(), streamIndex, ts, 0);
    }
    return err;
}

int Demuxer::SeekTo(std::int64_t position, int streamIndex) {
    if (!fmt_) return AVERROR(EINVAL);
    // An aborted seek must not fall back to opening the file again: that
    // would fail as well and leave the demuxer closed.
    if (abort_) return AVERROR_EXIT;
    if (position < 0) position = 0;
    // Nothing lies further than this; the reading below adds slack and
    // look-ahead to the position, which must not overflow for a caller's
    // "as far as it goes".
    constexpr std::int64_t kFarthest = std::int64_t{1} << 60;
    position = std::min(position, kFarthest);
    pending_.clear();
    pendingNext_ = 0;
    if (!Wanted(streamIndex)) {
        streamIndex = streams_.front().index;
        for (const DemuxStream &s : streams_)
            if (s.type == AVMEDIA_TYPE_VIDEO) {
                streamIndex = s.index;
                break;
            }
    }
    // One frame of slack for timestamps rounded by the container.
    constexpr std::int64_t kSlack = 10000;
    // Sound kept from a little before the start: codecs whose frames
    // overlap need the previous one, and the decoder cuts to the sample.
    constexpr std::int64_t kPreroll = 1000000;
    // How far past the position the other streams are looked for; one not
    // seen by then has no data near the position.
    constexpr std::int64_t kLookahead = 50000000;
    // How far back the seek goes for the other streams: streams stored
    // apart by more than this in the file are gaps in them, not skew.
    constexpr std::int64_t kMaxSkew = 80000000;
    std::int64_t backoff = 0;
    bool rewound = false;
    for (;;) {
        std::int64_t from = std::max<std::int64_t>(0, position - backoff);
        int err = rewound ? 0 : RawSeek(from + startOffset_, streamIndex);
        if (abort_) return AVERROR_EXIT;
        if (err < 0) {
            // A container that cannot seek at all is read again from its
            // start up to the position.
            err = Rewind();
            if (err < 0) return err;
            rewound = true;
        }
        if (rewound) from = 0;
        // Read on from the landing: the key stream up to the last key frame
        // at or before the position and a little past it, the others until
        // each has shown where it stands. What is read is kept until the
        // start is known, then filtered; what a later key frame makes
        // useless goes at once, so a long way back costs no memory.
        struct Read {
            PacketPtr pkt;
            std::int64_t time, end;
        };
        // Plays entirely before t.
        auto Before = [](const Read &r, std::int64_t t) { return r.time != AV_NOPTS_VALUE && std::max(r.end, r.time + 1) <= t; };
        std::vector<Read> read;
        std::vector<std::int64_t> first(wanted_.size(), AV_NOPTS_VALUE);  // earliest time read, per stream
        std::vector<std::int64_t> reached(wanted_.size(), AV_NOPTS_VALUE);  // latest time read, per stream
        std::size_t keyAt = 0;
        bool found = false, keyDone = false;
        std::int64_t keyTime = AV_NOPTS_VALUE, keyDecoded = AV_NOPTS_VALUE;
        auto origin = [&] { return keyTime != AV_NOPTS_VALUE ? std::min(keyTime, position) : position; };
        auto othersSettled = [&] {
            const std::int64_t o = origin();
            for (const DemuxStream &s : streams_)
                if (s.index != streamIndex && (reached[s.index] == AV_NOPTS_VALUE || reached[s.index] < o)) return false;
            return true;
        };
        for (;;) {
            if (keyDone && (othersSettled() || (keyDecoded != AV_NOPTS_VALUE && keyDecoded > position + kLookahead))) break;
            PacketPtr pkt = MakePacket();
            if (!pkt) return AVERROR(ENOMEM);
            err = abort_ ? AVERROR_EXIT : av_read_frame(fmt_.get(), pkt.get());
            if (err == AVERROR_EXIT) return err;
            if (err < 0) break;  // the end: hand out what was read
            if (!Wanted(pkt->stream_index)) continue;
            const int idx = pkt->stream_index;
            const std::int64_t shown = PacketTime(pkt.get());
            const std::int64_t decoded = ToMediaTime(idx, pkt->dts != AV_NOPTS_VALUE ? pkt->dts : pkt->pts);
            // Presentation times: a decoding time equal to the stream's start
            // may belong to the frame after its first key frame.
            if (shown != AV_NOPTS_VALUE && (first[idx] == AV_NOPTS_VALUE || shown < first[idx])) first[idx] = shown;
            if (shown != AV_NOPTS_VALUE && (reached[idx] == AV_NOPTS_VALUE || shown > reached[idx])) reached[idx] = shown;
            const std::int64_t length = pkt->duration > 0 ? av_rescale_q(pkt->duration, fmt_->streams[idx]->time_base, kRefTimeBase) : 0;
            if (idx == streamIndex) {
                if (decoded != AV_NOPTS_VALUE) keyDecoded = decoded;
                const bool key = (pkt->flags & AV_PKT_FLAG_KEY) != 0;
                if (!found && key) {
                    found = true;
                    keyTime = shown;
                    keyAt = read.size();
                } else if (found && !keyDone && key && shown != AV_NOPTS_VALUE && shown <= position + kSlack) {
                    // A later key frame still at or before the position wins.
                    keyTime = shown;
                    std::vector<Read> still;
                    for (Read &r : read)
                        if (r.pkt->stream_index != streamIndex && !Before(r, origin() - kPreroll)) still.push_back(std::move(r));
                    read = std::move(still);
                    keyAt = read.size();
                }
                // In decoding order no later key frame can be at or before
                // the position once a packet decodes after it.
                if (found && ((decoded != AV_NOPTS_VALUE && decoded > position + kSlack) ||
                              (keyTime != AV_NOPTS_VALUE && keyTime > position + kSlack)))
                    keyDone = true;
            }
            read.push_back({std::move(pkt), shown, shown == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : shown + length});
        }
        if (abort_) return AVERROR_EXIT;
        // Did every stream's data reach back to the start? A stream is
        // whole when what was read of it begins at or before the start, or
        // at the stream's own beginning (it starts later), or when nothing
        // of it came near the position at all.
        const std::int64_t start = origin();
        bool keyLate = false, otherLate = false;
        for (const DemuxStream &s : streams_) {
            const std::int64_t f = first[s.index];
            if (f == AV_NOPTS_VALUE) continue;
            const std::int64_t own = s.startTime != AV_NOPTS_VALUE ? ToMediaTime(s.index, s.startTime) : 0;
            const bool isKey = s.index == streamIndex;
            const std::int64_t needed = isKey && found ? keyTime : f;
            if (needed != AV_NOPTS_VALUE && needed > start + kSlack && f > own + kSlack) (isKey ? keyLate : otherLate) = true;
        }
        if (found && (keyLate || (otherLate && backoff < kMaxSkew)) && !rewound) {
            if (from > 0) {
                backoff = backoff ? backoff * 2 : 10000000;
            } else {
                // The container's own seek to the beginning landed late:
                // read it again from its very start.
                err = Rewind();
                if (err < 0) return err;
                rewound = true;
            }
            continue;
        }
        if (!found) {
            if (from > 0 && !rewound) {
                backoff = backoff ? backoff * 2 : 10000000;
                continue;
            }
            // The container marks no key frames (swf): read from the start,
            // the packets before the position are then decoded as preroll.
            err = Rewind();
            if (err < 0) return err;
            landing_ = position;
            return 0;
        }
        // Hand out the key frame and what follows it of its stream, and of
        // the others what still plays at or after the start.
        for (std::size_t i = 0; i < read.size(); ++i) {
            Read &r = read[i];
            if (r.pkt->stream_index == streamIndex) {
                if (i < keyAt) continue;  // undecodable without its key frame
            } else if (Before(r, start - kPreroll)) {
                continue;
            }
            pending_.push_back(std::move(r.pkt));
        }
        pendingNext_ = 0;
        landing_ = start;
        return 0;
    }
}

std::int64_t Demuxer::ToMediaTime(int streamIndex, std::int64_t ts) const {
    if (ts == AV_NOPTS_VALUE || !fmt_ || streamIndex < 0 || static_cast<unsigned>(streamIndex) >= fmt_->nb_streams)
        return AV_NOPTS_VALUE;
    // av_rescale_q answers INT64_MIN (no time) for a stamp it cannot hold;
    // a stamp that far out, or one the start offset pushes out of range,
    // is as good as none.
    const std::int64_t t = av_rescale_q(ts, fmt_->streams[streamIndex]->time_base, kRefTimeBase);
    std::int64_t media = AV_NOPTS_VALUE;
    if (t == AV_NOPTS_VALUE || __builtin_sub_overflow(t, startOffset_, &media)) return AV_NOPTS_VALUE;
    return media;
}

}  // namespace mediaff

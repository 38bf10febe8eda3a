/*
 * Forwards each ConversionGraph call to the graph library's global functions, which take no
 * instance handle. The setters only store the audio track and subtitle choices. OpenSource hands
 * them to the library between Create and RenderFile, so a change takes effect at the next
 * OpenSource. MakeBrantelGraph returns a new adapter that holds just those three choices.
 */
#include "brantel/brantel.h"
#include "contract/mpeg2parameter.h"
#include "convcore/ConversionGraph.h"

namespace velorin::conv {

namespace {

class BrantelGraph final : public ConversionGraph {
public:
    // Close first stops and deletes any earlier graph; a failed Create returns false before
    // anything is rendered.
    bool OpenSource(const std::string &path) override {
        Close();
        if (!::Create()) return false;
        ::SetAudioTrack(audioTrack_);
        ::SetSubtitle(subtitleTrack_, subtitleFile_.c_str());
        return ::RenderFile(path.c_str());
    }
    // A negative track is stored as 0, which selects the default track.
    void SetAudioTrack(int track) override { audioTrack_ = track < 0 ? 0 : track; }
    void SetSubtitles(int track, const std::string &file) override {
        subtitleTrack_ = track < 0 ? 0 : track;
        subtitleFile_ = file;
    }
    // The library writes into a 1024-byte buffer; a false return gives empty text.
    std::string SubtitleProblem() override {
        char text[1024] = {};
        return ::GetSubtitleProblem(text, sizeof text) ? std::string(text) : std::string();
    }
    // False both when no render result can be read and when the code is not one for an unreadable
    // file.
    bool SourceUnreadable() override {
        std::int32_t result = 0;
        return ::GetLastRenderResult(&result) && BrantelSourceUnreadable(result);
    }
    // Stopping the graph and clearing the notify window happen only for a created graph; the
    // delete is called in every case.
    void Close() override {
        if (::IsGraphCreated()) {
            ::Stop();
            ::SetNotifyWindow(nullptr);
        }
        ::DeleteFilterGraph();
    }
    bool IsCreated() override { return ::IsGraphCreated(); }
    bool SetNotifyWindow(HWND window) override { return ::SetNotifyWindow(window); }
    bool SetCompletionCallback(CompletionCallback callback) override {
        return ::Set_CallBackEC_COMPLETE(callback);
    }
    bool ReplaceRenderWithEncoder(bool audioOnly) override {
        return ::ReplaceRenderWithMpeg2Enc(audioOnly ? 1u : 0u);
    }
    bool SetEncoderSettings(const Mpeg2Parameter &record) override {
        return ::SetMpeg2Parameter(&record);
    }
    bool SetStartStopPosition(double start, double stop) override {
        return ::SetStartStopPosition(start, stop);
    }
    bool Run() override { return ::Run(); }
    bool Stop() override { return ::Stop(); }
    bool GetCurrentPosition(double *seconds) override { return ::GetCurrentPosition(seconds); }
    std::string LastError() override {
        char text[1024] = {};
        return ::GetLastGraphError(nullptr, nullptr, text, sizeof text) ? std::string(text) : std::string();
    }
    void HandleEvent(WPARAM wparam, LPARAM lparam) override { ::HandleEvent(wparam, lparam); }
    bool NotifyOwnerMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) override {
        return ::NotifyOwnerMessage(window, message, wparam, lparam);
    }

private:
    int audioTrack_ = 0;
    int subtitleTrack_ = 0;
    std::string subtitleFile_;
};

}  // namespace

std::unique_ptr<ConversionGraph> MakeBrantelGraph() { return std::make_unique<BrantelGraph>(); }

}  // namespace velorin::conv

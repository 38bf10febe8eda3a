// Qt window system for the platform seam. See qtwin.h for the design.
#include "qtwin/qtwin.h"

#include <QCoreApplication>
#include <QImage>
#include <QMetaObject>
#include <QPainter>
#include <QPointer>
#include <QThread>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace qtwin {
namespace {

// ---- handle registry ---------------------------------------------------
// The size cache lets GetClientRect answer from a streaming thread without
// touching the widget.
struct Entry {
    // The widget is only handed out; width and height are a copy kept current by SizeWatcher.
    QWidget *widget = nullptr;
    int width = 0;
    int height = 0;
};

// Guards both maps and the handle counter.
std::mutex g_registryMutex;
// The two maps mirror each other: each registered widget has exactly one handle, and its entry
// sits in both maps.
std::unordered_map<std::uintptr_t, Entry> g_byHandle;
std::unordered_map<QWidget *, std::uintptr_t> g_byWidget;
// Handles start at 0x100 and only go up, so a null handle never matches an entry.
std::uintptr_t g_nextHandle = 0x100;

class SizeWatcher : public QObject {
public:
    // Refreshes the cached size on Resize and Show, and returns false so the widget still gets the
    // event.
    bool eventFilter(QObject *object, QEvent *event) override {
        if (event->type() == QEvent::Resize || event->type() == QEvent::Show) {
            auto *widget = static_cast<QWidget *>(object);
            std::lock_guard lock(g_registryMutex);
            auto it = g_byWidget.find(widget);
            if (it != g_byWidget.end()) {
                // The mirrored maps mean the handle found here is already a key, so operator[]
                // finds the entry.
                Entry &e = g_byHandle[it->second];
                e.width = widget->width();
                e.height = widget->height();
            }
        }
        return false;
    }
};

SizeWatcher *Watcher() {
    // Never deleted and has no parent; one filter object serves every registered widget.
    static SizeWatcher *watcher = new SizeWatcher;  // lives to process end
    return watcher;
}

// Runs from the destroyed signal; the pointer serves only as a map key and is never dereferenced.
void Forget(QObject *object) {
    std::lock_guard lock(g_registryMutex);
    auto it = g_byWidget.find(static_cast<QWidget *>(object));
    if (it == g_byWidget.end()) return;
    g_byHandle.erase(it->second);
    g_byWidget.erase(it);
}

// Copies the entry under the lock so the caller holds no reference into the map; a null out just
// tests whether the handle exists.
bool LookUp(HWND window, Entry *out) {
    std::lock_guard lock(g_registryMutex);
    auto it = g_byHandle.find(reinterpret_cast<std::uintptr_t>(window));
    if (it == g_byHandle.end()) return false;
    if (out) *out = it->second;
    return true;
}

// ---- message delivery --------------------------------------------------
class PostedEvent : public QEvent {
public:
    static QEvent::Type Type() {
        static const int type = QEvent::registerEventType();
        return static_cast<QEvent::Type>(type);
    }
    PostedEvent(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
        : QEvent(Type()), window(window), message(message), wparam(wparam), lparam(lparam) {}
    HWND window;
    UINT message;
    WPARAM wparam;
    LPARAM lparam;
};

// Lives on the GUI thread; turns posted events into WindowMessageEvents for
// whichever widget holds the handle when the event is processed.
class Dispatcher : public QObject {
public:
    // The handle is resolved when the event is processed, so a message for a widget destroyed in
    // between is dropped; the event counts as handled either way.
    bool event(QEvent *event) override {
        if (event->type() != PostedEvent::Type()) return QObject::event(event);
        auto *posted = static_cast<PostedEvent *>(event);
        QWidget *widget = WidgetOf(posted->window);
        if (widget) {
            WindowMessageEvent message(posted->message, posted->wparam, posted->lparam);
            // sendEvent delivers at once, so the message object on the stack outlives the call.
            QCoreApplication::sendEvent(widget, &message);
        }
        return true;
    }
};

// Atomic because PostMessage and OnGui read it from any thread while Install and Uninstall change
// it.
std::atomic<Dispatcher *> g_dispatcher{nullptr};

// False when no application exists yet.
bool OnGuiThread() {
    auto *app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

// Runs `fn` on the GUI thread: now when already there, queued otherwise.
template <typename Fn>
void OnGui(Fn fn) {
    if (OnGuiThread()) {
        fn();
        return;
    }
    Dispatcher *dispatcher = g_dispatcher.load();
    // Without a dispatcher the work is dropped. A queued functor runs on the thread the dispatcher
    // belongs to.
    if (dispatcher) QMetaObject::invokeMethod(dispatcher, std::move(fn), Qt::QueuedConnection);
}

// ---- video surface -------------------------------------------------------
class VideoWidget;

// Shared by the surface object (any thread) and the queued GUI-side calls,
// which may run after the surface is gone.
struct SurfaceState {
    // Guards every field except widget, which only the GUI thread touches.
    mutable std::mutex mutex;
    HWND owner = nullptr;
    bool visible = false;
    RECT geometry;
    QImage picture;
    // At most one repaint waits at a time; a paint, or a queued call that finds no widget, clears
    // it.
    bool updateQueued = false;
    bool dead = false;
    QPointer<VideoWidget> widget;  // GUI thread only
};

// The child widget the picture is painted on. Input passes through to the
// owner, as the video window forwards its messages to its owner.
class VideoWidget : public QWidget {
public:
    VideoWidget(std::shared_ptr<SurfaceState> state, QWidget *parent)
        : QWidget(parent), state_(std::move(state)) {
        setObjectName("VideoSurface");
        // Mouse input goes to the parent widget underneath.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        // Each paint covers the whole rect, so Qt skips clearing the background first.
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QImage picture;
        {
            std::lock_guard lock(state_->mutex);
            // Copying the QImage under the lock keeps the paint itself outside the lock; clearing
            // updateQueued lets the next Present queue a repaint.
            picture = state_->picture;
            state_->updateQueued = false;
        }
        QPainter painter(this);
        if (picture.isNull()) {
            painter.fillRect(rect(), Qt::black);
            return;
        }
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // The picture is stretched to the widget rect, whatever its aspect.
        painter.drawImage(rect(), picture);
    }

private:
    std::shared_ptr<SurfaceState> state_;
};

// Brings the child widget in line with the state. GUI thread.
void ApplySurface(const std::shared_ptr<SurfaceState> &state) {
    // The state is read under the lock, then the widgets are changed without holding it.
    HWND owner;
    bool visible, dead;
    RECT g;
    {
        std::lock_guard lock(state->mutex);
        owner = state->owner;
        visible = state->visible;
        g = state->geometry;
        dead = state->dead;
    }
    // A dead surface, or an owner with no registered widget, removes the child widget.
    QWidget *parent = dead ? nullptr : WidgetOf(owner);
    if (!parent) {
        delete state->widget.data();
        state->widget = nullptr;
        return;
    }
    // A change of owner means a new child under the new parent.
    if (!state->widget || state->widget->parentWidget() != parent) {
        delete state->widget.data();
        state->widget = new VideoWidget(state, parent);
    }
    VideoWidget *widget = state->widget;
    // RECT holds right and bottom edges: SetGeometry(10, 20, 640, 360) stores {10, 20, 650, 380},
    // which becomes width 640 and height 360 here.
    widget->setGeometry(g.left, g.top, g.right - g.left, g.bottom - g.top);
    widget->setVisible(visible);
    if (visible) widget->raise();
}

class QtVideoSurface : public platform::VideoSurface {
public:
    QtVideoSurface() : state_(std::make_shared<SurfaceState>()) {}

    // The lambda holds its own reference to the state, so ApplySurface can remove the widget after
    // this object is gone.
    ~QtVideoSurface() override {
        {
            std::lock_guard lock(state_->mutex);
            state_->dead = true;
        }
        auto state = state_;
        OnGui([state] { ApplySurface(state); });
    }

    void SetOwner(HWND owner) override {
        {
            std::lock_guard lock(state_->mutex);
            state_->owner = owner;
        }
        Sync();
    }
    HWND Owner() const override {
        std::lock_guard lock(state_->mutex);
        return state_->owner;
    }
    void SetVisible(bool visible) override {
        {
            std::lock_guard lock(state_->mutex);
            state_->visible = visible;
        }
        Sync();
    }
    bool Visible() const override {
        std::lock_guard lock(state_->mutex);
        return state_->visible;
    }
    void SetGeometry(int left, int top, int width, int height) override {
        {
            std::lock_guard lock(state_->mutex);
            state_->geometry = RECT{left, top, left + width, top + height};
        }
        Sync();
    }
    RECT Geometry() const override {
        std::lock_guard lock(state_->mutex);
        return state_->geometry;
    }
    void Present(const platform::VideoPicture &picture) override {
        // RGB32 takes 4 bytes a pixel, so a row needs at least width * 4 bytes. Example: 640x360
        // with stride 2560 needs at least 921600 bytes; anything shorter is ignored.
        if (picture.width <= 0 || picture.height <= 0 || picture.stride < picture.width * 4 ||
            picture.pixels.size() < static_cast<size_t>(picture.stride) * picture.height)
            return;
        // Deep copy: the renderer reuses its buffer once Present returns.
        QImage copy = QImage(picture.pixels.data(), picture.width, picture.height, picture.stride,
                             QImage::Format_RGB32)
                          .copy();
        bool queue;
        {
            std::lock_guard lock(state_->mutex);
            state_->picture = std::move(copy);
            // Only the call that finds no repaint pending queues one.
            queue = !state_->updateQueued;
            state_->updateQueued = true;
        }
        // One queued repaint at a time; the paint takes the newest picture.
        if (queue) {
            auto state = state_;
            OnGui([state] {
                if (state->widget) {
                    state->widget->update();
                } else {
                    // No widget to paint, so the flag is cleared here, or later pictures would
                    // never queue a repaint.
                    std::lock_guard lock(state->mutex);
                    state->updateQueued = false;
                }
            });
        }
    }

private:
    void Sync() {
        auto state = state_;
        OnGui([state] { ApplySurface(state); });
    }

    std::shared_ptr<SurfaceState> state_;
};

// ---- the window system ---------------------------------------------------
class QtWindowSystem : public platform::WindowSystem {
public:
    // False for an unknown handle or before install; once posted, Qt owns the event.
    bool PostMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) override {
        if (!LookUp(window, nullptr)) return false;
        Dispatcher *dispatcher = g_dispatcher.load();
        if (!dispatcher) return false;
        QCoreApplication::postEvent(dispatcher, new PostedEvent(window, message, wparam, lparam));
        return true;
    }
    bool GetClientRect(HWND window, RECT *rect) override {
        Entry e;
        if (!rect || !LookUp(window, &e)) return false;
        // On the GUI thread the widget itself answers (a hidden widget gets
        // no resize events); elsewhere the size cache does.
        if (OnGuiThread()) {
            e.width = e.widget->width();
            e.height = e.widget->height();
        }
        *rect = RECT{0, 0, e.width, e.height};
        return true;
    }
    bool IsWindow(HWND window) override { return LookUp(window, nullptr); }
    std::unique_ptr<platform::VideoSurface> CreateVideoSurface() override {
        return std::make_unique<QtVideoSurface>();
    }
    std::unique_ptr<platform::AudioSink> CreateAudioSink() override { return CreateQtAudioSink(); }
};

// Made once by InstallQtWindowSystem and deleted by UninstallQtWindowSystem.
QtWindowSystem *g_system = nullptr;

}  // namespace

QEvent::Type WindowMessageEvent::EventType() {
    static const int type = QEvent::registerEventType();
    return static_cast<QEvent::Type>(type);
}

void InstallQtWindowSystem() {
    // Calling it again reuses the dispatcher and system; the dispatcher belongs to the thread that
    // first calls this.
    if (!g_dispatcher.load()) {
        auto *dispatcher = new Dispatcher;
        dispatcher->setObjectName("qtwinDispatcher");
        g_dispatcher.store(dispatcher);
    }
    if (!g_system) g_system = new QtWindowSystem;
    platform::InstallWindowSystem(g_system);
}

void UninstallQtWindowSystem() {
    // Deregistered first, so the platform is handed no system that is about to be deleted.
    platform::InstallWindowSystem(nullptr);
    // Posted events still queued for the dispatcher are discarded with it.
    delete g_dispatcher.exchange(nullptr);
    delete g_system;
    g_system = nullptr;
}

// Returns the handle a widget already has, or registers a new one with its current size.
HWND HandleOf(QWidget *widget) {
    if (!widget) return nullptr;
    std::uintptr_t handle;
    {
        std::lock_guard lock(g_registryMutex);
        auto it = g_byWidget.find(widget);
        if (it != g_byWidget.end()) return reinterpret_cast<HWND>(it->second);
        handle = g_nextHandle++;
        g_byWidget[widget] = handle;
        g_byHandle[handle] = Entry{widget, widget->width(), widget->height()};
    }
    // Done once per widget, because any later call returns the existing handle before reaching
    // here.
    QObject::connect(widget, &QObject::destroyed, [](QObject *object) { Forget(object); });
    widget->installEventFilter(Watcher());
    return reinterpret_cast<HWND>(handle);
}

QWidget *WidgetOf(HWND window) {
    Entry e;
    // Null for a null or unregistered handle.
    if (!window || !LookUp(window, &e)) return nullptr;
    return e.widget;
}

}  // namespace qtwin

// One frame of the window: App decides what shows, the layouts draw it, App carries
// out the click.
#include "main/draw/frame.h"

#include "main/draw/layouts.h"

namespace launcher {

FrameRequests draw_frame(App& app, const Fonts& fonts, std::string& shown) {
    if (app.mode().kind != Mode::Kind::Normal) {
        CompactView view = app.compact_view();
        shown = shown_text(view);
        return app.apply(draw_compact(view, fonts));
    }
    MainView view = app.frame_view(Clock::now());
    shown = shown_text(view);
    Intent intent = draw_main(view, fonts, app.close_on_play);
    return app.apply(intent, view);
}

}  // namespace launcher

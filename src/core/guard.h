// Runs every event handler so that an error ends that handler and shows the general error box.
#pragma once

#include "core/dialogs.h"
#include "core/error.h"
#include "core/errorboxtext.h"

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

class Guard {
public:
    explicit Guard(Dialogs& dialogs) : dialogs_(dialogs) {}

    // Steps the handler did before it failed stay done; nothing crosses into Qt.
    template <class F> void operator()(F&& handler) noexcept {
        try {
            std::forward<F>(handler)();
        } catch (const Error& e) {
            report(e.message());
        } catch (const std::exception& e) {
            report(QString::fromUtf8(e.what()));
        } catch (...) {
            report(QStringLiteral("Неизвестная ошибка"));
        }
    }

    // A callable for connect(): the handler, given the signal's arguments when it takes
    // them, run under this guard.
    template <class F> auto wrap(F handler) {
        return [this, handler](auto&&... args) { (*this)([&] { call(handler, args...); }); };
    }

    // Shows the general error box, or, while one stands, adds the error to it and returns.
    void report(const QString& message) noexcept;

    Dialogs& dialogs() const { return dialogs_; }

private:
    // A function template of its own, so the branch not taken is never compiled: clang
    // checks a lambda's body at once where it depends on no parameter of the lambda.
    template <class F, class... Args> static void call(const F& handler, Args&... args) {
        if constexpr (std::is_invocable_v<const F&, Args&...>)
            handler(args...);
        else
            handler();
    }

    Dialogs& dialogs_;
    std::optional<ErrorBoxText> standing_; // the box that is open now, if one is
};

/*
 * Carries a call's reply from the command handler to the target its back end supplied. The resolve
 * and reject methods build a CommandReply and pass it to `send`, which gives up the target before
 * delivering; the receiver can then call `settled` to let a late stop override a resolution.
 */
#include "shell/command.hpp"

#include <utility>

namespace lumiplot::shell {

// A default stop token never reports a stop, so replies from plain `resolve` and `reject` pass
// through with their outcome unchanged.
CommandReply CommandReply::settled() && {
    if (withdrawn_by.stop_requested()) {
        return {Outcome::rejected, std::move(withdrawal), {}, {}, {}, FailureKind::cancelled};
    }
    return {outcome, std::move(value), {}, {}, std::move(drawing), failure};
}

ReplyChannel::ReplyChannel(std::unique_ptr<ReplyTarget> target) : target_(std::move(target)) {}

// The call this channel still held is rejected before its target is replaced.
ReplyChannel& ReplyChannel::operator=(ReplyChannel&& other) noexcept {
    if (this != &other) {
        reject("command ended without a reply");
        target_ = std::move(other.target_);
    }
    return *this;
}

ReplyChannel::~ReplyChannel() {
    reject("command ended without a reply");
}

void ReplyChannel::resolve(nlohmann::json value) {
    send({CommandReply::Outcome::resolved, std::move(value), {}, {}, {}});
}

void ReplyChannel::reject(nlohmann::json value, FailureKind failure) {
    send({CommandReply::Outcome::rejected, std::move(value), {}, {}, {}, failure});
}

void ReplyChannel::conversion_starts(const ConversionRequest& request) {
    if (target_) {
        target_->conversion_starts(request);
    }
}

void ReplyChannel::resolve_unless_stopped(nlohmann::json value, std::stop_token stop,
                                          nlohmann::json withdrawal) {
    send({CommandReply::Outcome::resolved,
          std::move(value),
          std::move(stop),
          std::move(withdrawal),
          {}});
}

void ReplyChannel::resolve_unless_stopped(DrawingFile drawing, std::stop_token stop,
                                          nlohmann::json withdrawal) {
    send({CommandReply::Outcome::resolved, nullptr, std::move(stop), std::move(withdrawal),
          std::move(drawing)});
}

// Both callbacks keep this channel's address: once it is moved from, its target is null and they
// pass on nothing.
ConversionWatch ReplyChannel::watch() {
    return {[this](ConversionStep step, double done) {
                if (target_) {
                    target_->progress(step, done);
                }
            },
            [this](const std::string& raster_path) {
                if (target_) {
                    target_->raster_written(raster_path);
                }
            }};
}

void ReplyChannel::send(CommandReply reply) {
    if (!target_) {
        return;
    }
    // Emptied before delivery, so a reply made from within `deliver` finds no target.
    auto target = std::move(target_);
    target->deliver(std::move(reply));
}

}  // namespace lumiplot::shell

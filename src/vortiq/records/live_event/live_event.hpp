// A live event as the live-site scripts write it, {"sub_type": kind, "payload": {...}}: the names of its
// members and of its payload's, for every reader of an event (the trigger matcher, the widget types). The
// scripts name them once too, in webview/src/payloadKeys.js, and the front end in lib/livePayload.ts.
#pragma once

#include <string_view>

namespace vortiq::records::live_event {

inline constexpr std::string_view kSubType = "sub_type";
inline constexpr std::string_view kPayload = "payload";

// The payload's members. Every event names its viewer; the rest come with the kinds noted.
namespace payload_key {
inline constexpr std::string_view kUserId = "userId";
inline constexpr std::string_view kUniqueId = "uniqueId";
inline constexpr std::string_view kNickname = "nickname";
inline constexpr std::string_view kProfilePictureUrl = "profilePictureUrl";
inline constexpr std::string_view kFollowRole = "followRole";
inline constexpr std::string_view kIsModerator = "isModerator";
inline constexpr std::string_view kIsSubscriber = "isSubscriber";
inline constexpr std::string_view kIsNewGifter = "isNewGifter";
inline constexpr std::string_view kTopGifterRank = "topGifterRank";
// gift
inline constexpr std::string_view kGiftId = "giftId";
inline constexpr std::string_view kGiftName = "giftName";
inline constexpr std::string_view kGiftType = "giftType";
inline constexpr std::string_view kDiamondCount = "diamondCount";
inline constexpr std::string_view kRepeatCount = "repeatCount";
inline constexpr std::string_view kRepeatEnd = "repeatEnd";
inline constexpr std::string_view kGiftPictureUrl = "giftPictureUrl";
// comment
inline constexpr std::string_view kComment = "comment";
// like
inline constexpr std::string_view kLikeCount = "likeCount";
inline constexpr std::string_view kTotalLikeCount = "totalLikeCount";
}  // namespace payload_key

}  // namespace vortiq::records::live_event

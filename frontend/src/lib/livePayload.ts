// A live event's payload as the live-site scripts write it, its keys named once for every reader and writer
// in the window (the event log, the event icons, Simulate Event); the scripts name them in payloadKeys.js
// and the program in records/live_event/live_event.hpp. A member comes from outside: it may be absent or
// of another type, so a reader checks what it reads.
export interface LivePayload {
  // every event: its viewer and their roles
  userId?: unknown;
  uniqueId?: unknown;
  nickname?: unknown;
  profilePictureUrl?: unknown;
  followRole?: unknown;
  isModerator?: unknown;
  isSubscriber?: unknown;
  isNewGifter?: unknown;
  topGifterRank?: unknown;
  // gift
  giftId?: unknown;
  giftName?: unknown;
  giftType?: unknown;
  diamondCount?: unknown;
  repeatCount?: unknown;
  repeatEnd?: unknown;
  giftPictureUrl?: unknown;
  // comment
  comment?: unknown;
  // like
  likeCount?: unknown;
  totalLikeCount?: unknown;
}

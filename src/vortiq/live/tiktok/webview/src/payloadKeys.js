// The keys of a live event's payload, named once for the converter that writes them (the build joins this
// to webcastDataConverter.js, ahead of it). The program's readers name them in
// records/live_event/live_event.hpp and the front end's in lib/livePayload.ts.
(function () {
  'use strict';
  if (window.top !== window) return;
  const live = window.__vortiqLive || Object.defineProperty(window, '__vortiqLive', { value: {} }).__vortiqLive;
  if (live.payloadKeys) return;

  live.payloadKeys = Object.freeze({
    // every event: its viewer and their roles
    userId: 'userId',
    uniqueId: 'uniqueId',
    nickname: 'nickname',
    profilePictureUrl: 'profilePictureUrl',
    followRole: 'followRole',
    isModerator: 'isModerator',
    isSubscriber: 'isSubscriber',
    isNewGifter: 'isNewGifter',
    topGifterRank: 'topGifterRank',
    // gift
    giftId: 'giftId',
    giftName: 'giftName',
    giftType: 'giftType',
    diamondCount: 'diamondCount',
    repeatCount: 'repeatCount',
    repeatEnd: 'repeatEnd',
    giftPictureUrl: 'giftPictureUrl',
    // comment
    comment: 'comment',
    // like
    likeCount: 'likeCount',
    totalLikeCount: 'totalLikeCount',
  });
})();

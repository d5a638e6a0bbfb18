// Turns one decoded room message into the program's live event {sub_type, payload}, or null for a message
// the program does not use. The payload keys are the ones the trigger matcher and the widgets read.
(function () {
  'use strict';
  if (window.top !== window) return;
  const live = window.__vortiqLive || Object.defineProperty(window, '__vortiqLive', { value: {} }).__vortiqLive;
  if (live.convert) return;

  const FOLLOW = 1;
  const SHARE = 3;
  const JOIN = 1;

  function firstUrl(image) {
    return image && Array.isArray(image.urlList) && image.urlList.length > 0 ? image.urlList[0] : undefined;
  }

  function userFields(user) {
    if (!user) return {};
    return {
      userId: user.id,
      uniqueId: user.uniqueId,
      nickname: user.nickname,
      profilePictureUrl: firstUrl(user.avatarThumb),
      followRole: user.followInfo && user.followInfo.followStatus ? user.followInfo.followStatus : 0,
      isModerator: user.isModerator === true,
      isSubscriber: user.isSubscriber === true,
      isNewGifter: user.isNewGifter === true,
      topGifterRank: typeof user.topGifterRank === 'number' ? user.topGifterRank : null,
    };
  }

  const converters = {
    WebcastGiftMessage(m) {
      const gift = m.gift || {};
      return {
        sub_type: 'gift',
        payload: Object.assign(userFields(m.user), {
          giftId: m.giftId !== undefined ? m.giftId : gift.id,
          giftName: gift.name,
          giftType: gift.type,
          diamondCount: gift.diamondCount,
          repeatCount: m.repeatCount || 1,
          repeatEnd: m.repeatEnd === 1,
          giftPictureUrl: firstUrl(gift.image),
        }),
      };
    },
    WebcastChatMessage(m) {
      return { sub_type: 'comment', payload: Object.assign(userFields(m.user), { comment: m.content || '' }) };
    },
    WebcastLikeMessage(m) {
      return {
        sub_type: 'like',
        payload: Object.assign(userFields(m.user), { likeCount: m.count || 0, totalLikeCount: m.total || 0 }),
      };
    },
    WebcastMemberMessage(m) {
      return m.action === JOIN ? { sub_type: 'join', payload: userFields(m.user) } : null;
    },
    WebcastSocialMessage(m) {
      if (m.action === FOLLOW) return { sub_type: 'follow', payload: userFields(m.user) };
      if (m.action === SHARE) return { sub_type: 'share', payload: userFields(m.user) };
      return null;
    },
    WebcastSubNotifyMessage(m) {
      return { sub_type: 'subscribe', payload: userFields(m.user) };
    },
  };

  live.convert = function convert(method, message) {
    const converter = converters[method];
    return converter ? converter(message) : null;
  };
})();

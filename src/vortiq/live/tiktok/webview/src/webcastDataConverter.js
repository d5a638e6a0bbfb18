// Turns one decoded room message into the program's live event {sub_type, payload}, or null for a message
// the program does not use. The payload's keys are those of payloadKeys.js.
(function () {
  'use strict';
  if (window.top !== window) return;
  const live = window.__vortiqLive || Object.defineProperty(window, '__vortiqLive', { value: {} }).__vortiqLive;
  if (live.convert) return;
  const K = live.payloadKeys;

  const FOLLOW = 1;
  const SHARE = 3;
  const JOIN = 1;

  function firstUrl(image) {
    return image && Array.isArray(image.urlList) && image.urlList.length > 0 ? image.urlList[0] : undefined;
  }

  const RANK = /\/ranklist_top_gifter_(\d+)\.png/;

  // The site tells a viewer's roles in their badges, and some of them again in the user's attributes.
  function roles(user) {
    const found = {
      [K.isModerator]: Boolean(user.attributes && user.attributes.isAdmin),
      [K.isSubscriber]: user.isSubscribed === true || Boolean(user.subscription && user.subscription.isSubscribed),
      [K.isNewGifter]: false,
      [K.topGifterRank]: null,
    };
    for (const badge of user.badges || []) {
      if (badge.sceneType === 1) found[K.isModerator] = true;
      if (badge.sceneType === 4 || badge.sceneType === 7) found[K.isSubscriber] = true;
      const key = badge.text && badge.text.key;
      if (typeof key === 'string') {
        if (key.includes('moderator')) found[K.isModerator] = true;
        if (key.includes('live_ng_')) found[K.isNewGifter] = true;
      }
      const image = badge.image && badge.image.image;
      for (const url of (image && image.urlList) || []) {
        if (url.includes('/sub_')) found[K.isSubscriber] = true;
        const rank = RANK.exec(url);
        if (rank && found[K.topGifterRank] === null) found[K.topGifterRank] = Number(rank[1]);
      }
    }
    return found;
  }

  function userFields(user) {
    if (!user) return {};
    return Object.assign(
      {
        [K.userId]: user.id,
        [K.uniqueId]: user.uniqueId,
        [K.nickname]: user.nickname,
        [K.profilePictureUrl]: firstUrl(user.avatarThumb),
        [K.followRole]: user.followInfo && user.followInfo.followStatus ? user.followInfo.followStatus : 0,
      },
      roles(user),
    );
  }

  const converters = {
    WebcastGiftMessage(m) {
      const gift = m.gift || {};
      return {
        sub_type: 'gift',
        payload: Object.assign(userFields(m.user), {
          [K.giftId]: m.giftId !== undefined ? m.giftId : gift.id,
          [K.giftName]: gift.name,
          [K.giftType]: gift.type,
          [K.diamondCount]: gift.diamondCount,
          [K.repeatCount]: m.repeatCount || 1,
          [K.repeatEnd]: m.repeatEnd === 1,
          [K.giftPictureUrl]: firstUrl(gift.image),
        }),
      };
    },
    WebcastChatMessage(m) {
      return { sub_type: 'comment', payload: Object.assign(userFields(m.user), { [K.comment]: m.content || '' }) };
    },
    WebcastLikeMessage(m) {
      return {
        sub_type: 'like',
        payload: Object.assign(userFields(m.user), { [K.likeCount]: m.count || 0, [K.totalLikeCount]: m.total || 0 }),
      };
    },
    WebcastMemberMessage(m) {
      return m.action === JOIN ? { sub_type: 'join', payload: userFields(m.user) } : null;
    },
    WebcastSocialMessage(m) {
      // The key of the text the site shows for it names the kind; without one, the action number does.
      const key = m.common && m.common.displayText && m.common.displayText.key;
      let kind = null;
      if (typeof key === 'string' && key.includes('follow')) kind = 'follow';
      else if (typeof key === 'string' && key.includes('share')) kind = 'share';
      else if (m.action === FOLLOW) kind = 'follow';
      else if (m.action === SHARE) kind = 'share';
      return kind ? { sub_type: kind, payload: userFields(m.user) } : null;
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

// The back end's records as the front end reads them.

export interface Gift {
  name: string;
  id: number;
  icon_url: string;
  diamonds: number;
  icon_path?: string;
  // The asset-scheme address of icon_path, added by the shell's gift catalogue.
  icon_asset?: string;
}

export interface Action {
  id: string;
  name: string;
  icon?: unknown;
  instruction: unknown;
  [key: string]: unknown;
}

export type LoginStatus = 'logged' | 'missing' | 'blocked';

export interface UserInfo {
  login_status?: LoginStatus | string;
  name?: string;
  email?: string;
  picture?: string;
}

export const liveEventKinds = ['gift', 'follow', 'share', 'join', 'like', 'comment', 'subscribe'] as const;
export type LiveEventKind = (typeof liveEventKinds)[number];

// One live event as the live-site window reports it.
export interface LiveEventItem {
  sub_type: string;
  payload: Record<string, unknown>;
}

// A stored file named by its content digest (64 lower-case hex digits); `asset` null means no file yet.
export interface AssetRef {
  name: string;
  asset: string | null;
}

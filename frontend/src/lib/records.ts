// The back end's records as the front end reads them.
import type { LivePayload } from './livePayload';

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
  payload: LivePayload;
}

// A stored file named by its content digest (64 lower-case hex digits); `asset` null means no file yet.
export interface AssetRef {
  name: string;
  asset: string | null;
}

// An overlay widget as the Widgets page reads and sends it. Keys the page does not know are carried along.
export interface WidgetBounds {
  isLocked?: boolean;
  isVisible?: boolean;
  fliped?: boolean;
  transform?: string;
  width?: number;
  height?: number;
  x?: number;
  y?: number;
  scale?: number;
  [key: string]: unknown;
}

export interface WidgetSetup {
  settings?: unknown;
  assets?: Record<string, AssetRef | null>;
  [key: string]: unknown;
}

export interface Widget {
  id: string;
  type: string;
  name: string;
  screen: number;
  bounds?: WidgetBounds;
  setup?: WidgetSetup;
  [key: string]: unknown;
}

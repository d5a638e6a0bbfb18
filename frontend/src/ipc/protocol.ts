// The window protocol in one place: every event a page sends, every event it hears and every command it
// calls, each name with the payload it carries. The typed `emit`, `listen`, `subscribe` and `invoke` of
// ./channel take only these names and these payloads. A name written with "<id>" (or "<ns>") stands for
// any text there; the keys of `sentEvents`, `heardEvents` and `commands` are the protocol's names as
// written, to be compared with the back end's list of them.
import type { Action, LiveEventItem, Widget, WidgetSetup } from '../lib/records';
import type { Filter, Trigger } from '../pages/events/triggerFilter';
import type { Manifest } from '../pages/integrations/integrationRecords';
import type { Instruction } from '../pages/actions/editor/instructions';
import type { WidgetRecord } from '../pages/actions/editor/WidgetStepDialog';
import type { GoalState } from '../pages/events/GoalProgressBar';

// A payload's type, carried by the name's entry; the entries have no value of their own.
const of = <T>() => undefined as T;
const nothing = of<void>();
type IdPair = readonly [string, string];
type Move = readonly [number, number];

export const sentEvents = {
  'actions::action::delete': of<string>(),
  'actions::action::duplicate::post': of<string>(),
  'actions::action::put': of<Action>(),
  'actions::action::req': of<string>(),
  'actions::create::post': of<unknown>(),
  'actions::reorder::post': of<Move>(),
  'actions::simulate': of<string>(),
  'actions::window::post': nothing,
  'authservice::login::post': of<IdPair>(),
  'config::value::post': of<readonly [string, unknown]>(),
  'config::value::req': of<string>(),
  'executor::cancel-all::post': nothing,
  'executor::execute': of<Instruction>(),
  'integration::deploy::req': of<string>(),
  'integration::execute::req': of<string>(),
  'integration::manifest::req': of<string>(),
  'integration::quit::post': of<string>(),
  'integration::uninstall::req': of<readonly [string, boolean]>(),
  'integration::update::post': of<string>(),
  'integration::user-config::post': of<readonly [string, unknown]>(),
  'integration::user-config::req': of<string>(),
  'integrations::api::fetch-updates::req': nothing,
  'integrations::api::manifest::req': of<string>(),
  'integrations::api::search-integration::post': of<string>(),
  'integrations::api::searched-manifest-list::req': nothing,
  'integrations::download::post': of<string>(),
  'integrations::import-integration::req': nothing,
  'integrations::reload::req': nothing,
  'livepix::connect::post': of<string>(),
  'livepix::disconnect::post': nothing,
  'profile::description::post': of<IdPair>(),
  'profile::description::req': of<string>(),
  'profile::name::post': of<IdPair>(),
  'profile::name::req': of<string>(),
  'profiles::create::req': nothing,
  'profiles::delete::post': of<string>(),
  'profiles::duplicate::post': of<string>(),
  'profiles::import-gui::post': nothing,
  'profiles::import::post': of<string>(),
  'profiles::merge::post': of<IdPair>(),
  'profiles::profile::export::req': of<string>(),
  'profiles::reorder::post': of<Move>(),
  's::screen::screen-size::get': nothing,
  's::screen::selected-widget::post': of<string | null>(),
  's::triggers::trigger::get': of<string>(),
  's::widgets::widget::get': of<string>(),
  'settings::api::latest::req': nothing,
  'settings::latest::req': nothing,
  'settings::update::post': nothing,
  'tiktok::available-gifts::req': nothing,
  'tiktok::connect': of<string>(),
  'tiktok::disconnect': nothing,
  'tiktok::event': of<readonly LiveEventItem[]>(),
  'triggers::clear-triggers::post': nothing,
  'triggers::create::post': of<Filter>(),
  'triggers::reorder::post': of<Move>(),
  'triggers::trigger-list::req': nothing,
  'triggers::trigger::data::req': of<string>(),
  'triggers::trigger::delete': of<string>(),
  'triggers::trigger::post': of<Trigger>(),
  'widgets::order::post': of<Move>(),
  'widgets::widget::delete': of<string>(),
  'widgets::widget::duplicate::post': of<string>(),
  'widgets::widget::post': of<readonly [string, WidgetSetup | null]>(),
  'widgets::widget::put': of<Widget>(),
} as const;

// What the pages hear. `unknown` where the page reads the payload with a check of its own.
export const heardEvents = {
  'actions::<id>::action': of<Action>(),
  'c::integration::log::line::post': of<unknown>(),
  'c::triggers::trigger::<id>::post': of<Trigger | null>(),
  'c::widgets::widget::<id>::post': of<WidgetRecord>(),
  event_triggered: of<unknown>(),
  'input-key-press': of<unknown>(),
  'input-key-release': of<unknown>(),
  'integration::<ns>::api::manifest::post': of<Manifest>(),
  'integration::<ns>::busy-message': of<unknown>(),
  'integration::<ns>::busy-progress': of<unknown>(),
  'integration::<ns>::download-progress::post': of<unknown>(),
  'integration::<ns>::manifest': of<Manifest>(),
  'integration::<ns>::user-config': of<unknown>(),
  'integrations::api::searched-manifest-list::post': of<{ data?: Manifest[] }>(),
  'integrations::profile-list': of<unknown>(),
  'notification::notify': of<unknown>(),
  'profile::<id>::description': of<unknown>(),
  'profile::<id>::name': of<unknown>(),
  'settings::latest::post': of<{ latest?: unknown }>(),
  'settings::update-state::post': of<unknown>(),
  'tiktok::available-gifts': of<unknown>(),
  'tiktok::download-icon': of<unknown>(),
  'trigger::<id>::data::post': of<GoalState>(),
  'triggers::trigger-list::post': of<unknown>(),
} as const;

const command = <Args extends Record<string, unknown> | void, Result>() => of<{ args: Args; result: Result }>();

export const commands = {
  assets_resolve_asset: command<{ path: string }, string>(),
  'plugin:app|version': command<void, string>(),
  'plugin:clipboard-manager|read_text': command<void, string>(),
  'plugin:clipboard-manager|write_text': command<{ text: string }, void>(),
  'plugin:fs|read_dir': command<{ path: string }, Array<{ name?: unknown }>>(),
  'plugin:path|basename': command<{ path: string }, string>(),
  'plugin:path|join': command<{ paths: string[] }, string>(),
  'plugin:path|resolve_directory': command<{ directory: number }, string>(),
  select_file: command<{ title?: string; filters?: Array<[label: string, extensions: string[]]> }, string | null>(),
  try_parse_instruction: command<{ object: unknown }, Instruction>(),
  widgets_widget_update_bounds: command<{ id: string; updates: { transform: string } }, void>(),
} as const;

// "actions::<id>::action" as the type of every name it stands for.
type Filled<Name extends string> = Name extends `${infer Head}<${string}>${infer Tail}` ? `${Head}${string}${Filled<Tail>}` : Name;
type ByName<Table> = { [Name in keyof Table & string as Filled<Name>]: Table[Name] };

export type Sent = ByName<typeof sentEvents>;
export type Heard = ByName<typeof heardEvents>;
export type Commands = ByName<typeof commands>;
export type SentName = keyof Sent;
export type HeardName = keyof Heard;
export type CommandName = keyof Commands;

// TypeScript declarations of velorin.js, the client of `velorin serve` (docs/protocol.md).

export declare const DEFAULT_URL: string;
export declare const PROTOCOL_VERSION: 1;

/** A failed request or a reported error: the service's or the library's number and text.
 *  Number 0 is the client's own: the connection closed, or it was not open. */
export declare class VelorinError extends Error {
  constructor(number: number, text: string);
  readonly number: number;
  readonly text: string;
  /** For an `error` event: the reader it concerns (absent: the connection itself). */
  port?: number;
  time?: string;
  /** True when the service turned this page away (its origin is not allowed); the text says
   *  why, as the service put it. The client then stops trying. */
  refused?: boolean;
  /** For a failed request: its id. After a time-out (1011) its answer may still come, as the
   *  `message` event with `late: true` and this id as `request`. */
  request?: number | string;
}

/** The card-swipe value. What comes from the message's clear-text field is masked (that field
 *  of `message`, the masked tracks, the number, the expiry, the names); the encrypted tracks,
 *  the serial numbers, the session id and the rest of `message` are exactly as the reader sent
 *  them, as a payment needs them. */
export interface CardSwipe {
  message: string;
  complete: boolean;
  track1Masked: string;
  track2Masked: string;
  track3Masked: string;
  track1Encrypted: string;
  track2Encrypted: string;
  track3Encrypted: string;
  maskedNumber: string;
  expiry: string;
  /** From track 1 when the reader sent it there in the clear, else as the masked data gives it. */
  firstName: string;
  lastName: string;
  /** The names as the masked data gives them. */
  firstNameMasked: string;
  lastNameMasked: string;
  deviceSerialNumber: string;
  keySerialNumber: string;
  sessionId: string;
  fluxsignStatus: number;
  /** Bytes of the Fluxsign data and of each encrypted track (half their hexadecimal digits),
   *  characters of each masked track; as the reader sent them, also when a text was cut. */
  fluxsignLength: number;
  track1Length: number;
  track2Length: number;
  track3Length: number;
  track1LengthMasked: number;
  track2LengthMasked: number;
  track3LengthMasked: number;
  /** A text for people was cut to fit the protocol's 65536-byte frame. */
  truncated?: true;
  [field: string]: unknown;
}

interface EventBase {
  v: 1;
  port: number;
  /** ISO 8601, UTC, with milliseconds. */
  time: string;
}
export interface SwipeEvent extends EventBase {
  event: 'swipe';
  swipe: CardSwipe;
}
export interface ReaderMessageEvent extends EventBase {
  event: 'message';
  text: string;
  /** The text was cut to fit the protocol's 65536-byte frame. */
  truncated?: true;
  /** The answer of this client's request `request` (a `VelorinError`'s `request`), come after
   *  its time-out; only the client that asked gets it. */
  late?: true;
  request?: number | string | null;
}
export interface LinkEvent extends EventBase {
  event: 'link';
  state: 'lost' | 'back';
  reason?: string;
  device?: string;
}
export interface CloseInfo {
  code: number;
  reason: string;
  error: VelorinError;
}

export interface Hello {
  service: 'velorin';
  version: string;
  protocol: number;
  /** Whether this client may send commands and scan. */
  send: boolean;
  ports: number[];
}
export interface PortState {
  port: number;
  device: string;
  state: 'open' | 'lost' | 'closed';
  error?: { number: number; text: string };
}
export interface ScanStep {
  port: number;
  step: 'trying' | 'answered' | 'silent' | 'skipped';
  number?: number;
  text?: string;
}
/** One port of a scan this client asked for, told as the scan goes. */
export interface ScanStepEvent extends ScanStep {
  v: 1;
  event: 'scan';
  time: string;
  /** The id of the scan request. */
  request: number | string | null;
}
export interface ScanResult {
  found: number;
  steps: ScanStep[];
}
export interface Status {
  version: string;
  uptime: number;
  clients: number;
  /** When the service started: ISO 8601, UTC. */
  started: string;
  readers: Array<{
    port: number;
    name: string;
    device: string;
    state: string;
    error?: { number: number; text: string };
    identity?: string;
    subscribers: number;
    queued: number;
    /** When the reader last sent anything; null before it did. */
    lastActivity: string | null;
    swipes: number;
    messages: number;
  }>;
  connections: Array<{
    client: number;
    transport: 'websocket' | 'unix';
    origin?: string;
    uid?: number;
    name?: string;
    subscribed: number[];
    since: string;
  }>;
  /** The last connections refused, the latest last. */
  refusals: Array<{ time: string; transport: 'websocket' | 'unix'; cause: string; origin?: string; host?: string;
                    reason: string }>;
}

export interface EventMap {
  swipe: SwipeEvent;
  message: ReaderMessageEvent;
  link: LinkEvent;
  scan: ScanStepEvent;
  /** A reader's error no request waited for, or the connection's (without port). */
  error: VelorinError;
  /** Connected, subscriptions restored: the service's hello. */
  open: Hello;
  close: CloseInfo;
}

export interface ConnectOptions {
  /** Default ws://127.0.0.1:8750/ */
  url?: string;
  /** The WebSocket constructor; default the global one (Node 20: pass the `ws` package's). */
  WebSocket?: unknown;
  /** A name for the service's status. */
  client?: string;
  /** Connect again after a drop (default true), waiting minDelay ms, doubled each time up to
   *  maxDelay ms (defaults 250 and 10000), each wait drawn between half and all of that, back
   *  to minDelay once connected. */
  reconnect?: boolean;
  minDelay?: number;
  maxDelay?: number;
}

export type PortArgument = number | 'all';

/** The waits between attempts to connect (ms): minDelay, doubled after each up to maxDelay,
 *  each drawn at random between half and all of that; reset() once connected. */
export declare class Backoff {
  constructor(minDelay?: number, maxDelay?: number, random?: () => number);
  readonly minDelay: number;
  readonly maxDelay: number;
  next(): number;
  reset(): void;
}

/** An event of the client: a CustomEvent whose detail is the value of EventMap. */
export type VelorinEvent<K extends keyof EventMap> = CustomEvent<EventMap[K]>;

/** What addEventListener takes besides the listener, in browsers and in Node alike. */
export interface ListenerOptions {
  capture?: boolean;
  once?: boolean;
  passive?: boolean;
  signal?: AbortSignal;
}
type AnyListener = ((event: Event) => void) | { handleEvent(event: Event): void } | null;

export declare class VelorinClient extends EventTarget {
  constructor(options?: ConnectOptions);
  addEventListener<K extends keyof EventMap>(
    kind: K,
    listener: (event: VelorinEvent<K>) => void,
    options?: boolean | ListenerOptions,
  ): void;
  addEventListener(kind: string, listener: AnyListener, options?: boolean | ListenerOptions): void;
  removeEventListener<K extends keyof EventMap>(
    kind: K,
    listener: (event: VelorinEvent<K>) => void,
    options?: boolean | { capture?: boolean },
  ): void;
  removeEventListener(kind: string, listener: AnyListener, options?: boolean | { capture?: boolean }): void;
  readonly url: string;
  readonly state: 'connecting' | 'open' | 'waiting' | 'closed' | 'refused';
  /** Why the service refused this page, or null: set with state 'refused'. */
  readonly refusal: VelorinError | null;
  /** The last hello of the service, null before the first connection. */
  readonly service: Hello | null;
  /** addEventListener, the handler getting the event's detail. */
  on<K extends keyof EventMap>(kind: K, handler: (value: EventMap[K]) => void): this;
  off<K extends keyof EventMap>(kind: K, handler: (value: EventMap[K]) => void): this;
  hello(): Promise<Hello>;
  ports(): Promise<PortState[]>;
  /** The client's subscribed port numbers after it; kept and made again on reconnection. */
  subscribe(port?: PortArgument): Promise<number[]>;
  unsubscribe(port?: PortArgument): Promise<number[]>;
  /** The reader's answer to the command. */
  send(port: number, command: string, options?: { length?: boolean; timeout?: number }): Promise<string>;
  /** The ports given alone (port numbers), or every present port the service does not serve. */
  scan(options?: { timeout?: number; ports?: number[] }): Promise<ScanResult>;
  status(): Promise<Status>;
  close(): void;
}

export declare function connect(options?: ConnectOptions): VelorinClient;

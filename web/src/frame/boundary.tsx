import { Component, type ComponentChildren } from "preact";

import { callCommand } from "./commands";

export const MAX_FAILURE_REPORTS = 8;
const LOG_ERROR_LEVEL = 5;

// Counts the reports of one page load.
export class FailureReporter {
  private sent = 0;
  report(windowValue: string, error: unknown, componentStack: string | undefined): void {
    if (this.sent >= MAX_FAILURE_REPORTS) return;
    this.sent += 1;
    const name = reportName(windowValue);
    callCommand("plugin:log|log", {
      level: LOG_ERROR_LEVEL,
      message: failureMessage(name, error, componentStack),
      location: `window-error-boundary:${name}`,
    }).catch(() => {});
  }
}

export function reportName(windowValue: string): string {
  return /^[A-Za-z0-9_-]{1,40}$/.test(windowValue) ? windowValue : "unknown";
}

function errorName(error: unknown): string {
  let name: unknown;
  if (error instanceof Error) name = error.name;
  else if (error === null) name = "null";
  else if (typeof error === "object") name = (error as object).constructor?.name ?? "Object";
  else name = typeof error;
  return typeof name === "string" && /^[A-Za-z_$][A-Za-z0-9_$]{0,63}$/.test(name) ? name : "Error";
}

const FRAME_LINE = /^[^\s@]*@.+:\d+:\d+$/;
const AT_FRAME_LINE = /^\s+at\s.*:\d+:\d+\)?$/;

export function stackFrames(stack: unknown): string {
  if (typeof stack !== "string") return "(none)";
  const frames = stack
    .split("\n")
    .filter((line) => FRAME_LINE.test(line.trim()) || AT_FRAME_LINE.test(line))
    .map((line) => line.trim());
  return frames.length ? frames.join(" | ") : "(none)";
}

export function componentTrail(componentStack: string | undefined): string {
  if (!componentStack) return "(none)";
  const names: string[] = [];
  for (const raw of componentStack.split("\n")) {
    const line = raw.trim();
    if (!line) continue;
    const at = /^at\s+([A-Za-z_$][\w$.]*)/.exec(line);
    const before = /^([A-Za-z_$][\w$.]*)@/.exec(line);
    const bare = /^[A-Za-z_$][\w$.]*$/.exec(line);
    const name = at?.[1] ?? before?.[1] ?? bare?.[0];
    if (name) names.push(name);
  }
  return names.length ? names.join(" < ") : "(none)";
}

// Names and frame positions only: the error's message never goes to the log.
export function failureMessage(name: string, error: unknown, componentStack: string | undefined): string {
  const stack = error instanceof Error ? error.stack : undefined;
  return `window ${name}: page failed to draw: ${errorName(error)}; stack: ${stackFrames(stack)}; components: ${componentTrail(componentStack)}`;
}

interface BoundaryProps {
  window: string;
  reporter: FailureReporter;
  // What the window shows while failed; Reload draws the view anew.
  fallback: (reload: () => void) => ComponentChildren;
  view: () => ComponentChildren;
}

interface BoundaryState {
  failed: boolean;
  mount: number;
}

export class WindowErrorBoundary extends Component<BoundaryProps, BoundaryState> {
  state: BoundaryState = { failed: false, mount: 0 };

  componentDidCatch(error: unknown, info?: { componentStack?: string }): void {
    this.props.reporter.report(this.props.window, error, info?.componentStack);
    this.setState({ failed: true });
  }

  reload = (): void => {
    this.setState((s) => ({ failed: false, mount: s.mount + 1 }));
  };

  render() {
    if (this.state.failed) return <>{this.props.fallback(this.reload)}</>;
    return <ViewRoot key={this.state.mount} view={this.props.view} />;
  }
}

function ViewRoot({ view }: { view: () => ComponentChildren }) {
  return <>{view()}</>;
}

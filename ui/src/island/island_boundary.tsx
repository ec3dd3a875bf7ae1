import { Component, useEffect, type ReactNode } from "react";
import { invoke } from "../bridge";
import { useClockStore } from "./clock";
import { IdleClock } from "./clock_views";
import { IslandStage } from "./island_stage";

type CatchProps = { fallback: ReactNode; children: ReactNode };

/** Shows `fallback` in place of its children once rendering them has thrown. */
class RenderFailure extends Component<CatchProps, { failed: boolean }> {
  state = { failed: false };

  static getDerivedStateFromError() {
    return { failed: true };
  }

  render() {
    return this.state.failed ? this.props.fallback : this.props.children;
  }
}

/** The island at rest, on its own clock: what shows while the page cannot draw its views. */
function FallbackIsland({ retry }: { retry(): void }) {
  const now = useClockStore();
  return <IslandStage view={{ key: "idle", width: 128, height: 32, content: <IdleClock now={now} /> }} onClick={retry} />;
}

/** Nothing drawn: the whole window lets clicks through. */
function NoIsland() {
  useEffect(() => {
    invoke("set_hit_region", { rect: { x: 0, y: 0, w: 0, h: 0 } }).catch(() => {});
  }, []);
  return null;
}

/**
 * Keeps a render error from blanking the island while the native side still takes clicks in its
 * last rectangle: the island falls back to the idle clock (whose own, small rectangle is then
 * reported), and a click on it draws the page again from fresh. Should even the clock fail,
 * nothing is drawn and the rectangle is emptied.
 */
export class IslandBoundary extends Component<{ children: ReactNode }, { attempt: number }> {
  state = { attempt: 0 };

  private retry = () => this.setState((s) => ({ attempt: s.attempt + 1 }));

  render() {
    return (
      <RenderFailure
        key={this.state.attempt}
        fallback={
          <RenderFailure fallback={<NoIsland />}>
            <FallbackIsland retry={this.retry} />
          </RenderFailure>
        }
      >
        {this.props.children}
      </RenderFailure>
    );
  }
}

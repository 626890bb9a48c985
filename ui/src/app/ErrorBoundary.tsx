import { Component, type ComponentChildren } from 'preact';
import { translate, useLanguageStore } from '../i18n';

interface State {
  failed: boolean;
}

export class ErrorBoundary extends Component<{ children: ComponentChildren }, State> {
  override state: State = { failed: false };

  override componentDidCatch(error: unknown, info: { componentStack?: string }) {
    console.error('[ErrorBoundary] render crash:', error, info?.componentStack);
    this.setState({ failed: true });
  }

  override render() {
    if (!this.state.failed) return this.props.children;
    // The failed tree can no longer provide the language.
    const lang = useLanguageStore.getState().lang;
    return (
      <div class="vx-crash" role="alert">
        <div class="vx-crash-box">
          <h1>{translate(lang, 'error.boundary.title')}</h1>
          <p>{translate(lang, 'error.boundary.body')}</p>
          <button ref={(b) => b?.focus()} onClick={() => location.reload()}>
            {translate(lang, 'error.boundary.reload')}
          </button>
        </div>
      </div>
    );
  }
}

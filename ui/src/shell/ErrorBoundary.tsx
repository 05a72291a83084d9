import { Component, type ErrorInfo, type ReactNode } from 'react';
import { reportBoundaryError } from './diagnostics';
import { StabilityErrorPage } from './StabilityErrorPage';

interface ErrorBoundaryProps {
  children: ReactNode;
  inContent?: boolean;
}

interface ErrorBoundaryState {
  error: unknown;
  failed: boolean;
  componentStack: string;
}

/** Shows the error page in place of a subtree that threw while rendering. */
export class ErrorBoundary extends Component<ErrorBoundaryProps, ErrorBoundaryState> {
  state: ErrorBoundaryState = { error: null, failed: false, componentStack: '' };

  static getDerivedStateFromError(error: unknown): Partial<ErrorBoundaryState> {
    return { error, failed: true, componentStack: '' };
  }

  componentDidCatch(error: unknown, info: ErrorInfo): void {
    const componentStack = info.componentStack ?? '';
    this.setState({ componentStack });
    void reportBoundaryError(error, componentStack);
  }

  render(): ReactNode {
    if (!this.state.failed) return this.props.children;
    return (
      <StabilityErrorPage
        error={this.state.error}
        componentStack={this.state.componentStack}
        inContent={this.props.inContent}
      />
    );
  }
}

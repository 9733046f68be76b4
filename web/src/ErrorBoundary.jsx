import { Component } from 'react';

// Catches failures while rendering or in effects below it and replaces the page with the
// error screen until the page is reloaded.
export default class ErrorBoundary extends Component {
  constructor(props) {
    super(props);
    this.state = { hasError: false, error: null };
  }

  static getDerivedStateFromError(error) {
    return { hasError: true, error };
  }

  componentDidCatch(error, info) {
    console.error('Uncaught error:', error, info);
  }

  render() {
    if (!this.state.hasError) return this.props.children;
    const message = (this.state.error && this.state.error.message) || '';
    return (
      <div className="container d-flex flex-column align-items-center justify-content-center min-vh-100 text-center">
        <div className="alert alert-danger p-5 shadow-sm">
          <h1 className="display-4 mb-3">Oops!</h1>
          <p className="lead">Something went wrong.</p>
          <pre
            className="text-start bg-light p-3 border rounded mt-3 overflow-auto"
            style={{ maxWidth: '600px', maxHeight: '200px' }}
          >
            {message}
          </pre>
          <button type="button" className="btn btn-primary mt-3" onClick={() => window.location.reload()}>
            Reload Application
          </button>
        </div>
      </div>
    );
  }
}

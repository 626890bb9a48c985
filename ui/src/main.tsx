import { render } from 'preact';
import './styles.css';
import { AppBoot } from './app/AppBoot';
import { ErrorBoundary } from './app/ErrorBoundary';

const root = document.getElementById('root')!;
root.textContent = '';
render(
  <ErrorBoundary>
    <AppBoot />
  </ErrorBoundary>,
  root,
);

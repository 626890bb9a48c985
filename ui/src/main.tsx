import { render } from 'preact';
import './styles.css';
import { AppBoot } from './app/AppBoot';
import { ErrorBoundary } from './app/ErrorBoundary';
import { guardPageDrops } from './lib/windowDrop';

guardPageDrops();

const root = document.getElementById('root')!;
root.textContent = '';
render(
  <ErrorBoundary>
    <AppBoot />
  </ErrorBoundary>,
  root,
);

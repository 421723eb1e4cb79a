import { installFixtureTransport } from './fixtures';

installFixtureTransport();

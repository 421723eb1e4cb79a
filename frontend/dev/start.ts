// The page with made-up answers: the transport is installed before the page starts.
import './install';
import '../src/main';

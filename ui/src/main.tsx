import { render } from 'preact';
import './styles/fonts';
import './styles/app.css';
import { viewFor } from './views/choice';
import { VIEWS } from './views/Views';

const root = document.getElementById('root') as HTMLElement;
const choice = viewFor(window.location.hash);
if (choice.rootClass) root.classList.add(choice.rootClass);
const View = VIEWS[choice.view];
render(<View />, root);

window.subscriptRan = true;

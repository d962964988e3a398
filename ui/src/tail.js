  init();
})();

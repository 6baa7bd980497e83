// A script for WebDriver's execute, shared by the tests that drive the installer's window.

// What a person can reach on the page shown: for the page's main button and its close button,
// whether the point at their centre lies in the window and belongs to them (what a click there
// would hit); whether the whole frame lies in the window; and the controls without a name for
// screen readers.
export const PAGE_REACH = `
  const visible = (e) => !!(e.offsetWidth || e.offsetHeight) && getComputedStyle(e).visibility !== 'hidden';
  const reach = (e) => {
    if (!e || !visible(e)) return null;
    const r = e.getBoundingClientRect();
    const x = r.left + r.width / 2;
    const y = r.top + r.height / 2;
    const hit = document.elementFromPoint(x, y);
    return { id: e.id, inWindow: x >= 0 && y >= 0 && x < innerWidth && y < innerHeight,
             hit: hit ? (hit.id || hit.tagName) : null, reachable: !!hit && (hit === e || e.contains(hit)) };
  };
  const primary = [...document.querySelectorAll('.buttons .button:not(.secondary)')].filter(visible).pop();
  const frame = document.querySelector('#main_body, #update_body').getBoundingClientRect();
  const name = (e) => (e.getAttribute('aria-label') || e.textContent || (e.labels && e.labels[0] && e.labels[0].textContent) || '').trim();
  return {
    title: document.title,
    window: [innerWidth, innerHeight],
    frameInWindow: frame.left >= 0 && frame.top >= 0 && frame.right <= innerWidth + 1 && frame.bottom <= innerHeight + 1,
    primary: reach(primary),
    close: reach(document.getElementById('close')),
    unnamed: [...document.querySelectorAll('button, a, input, select, [role=button]')].filter(visible)
                 .filter((e) => name(e) === '').map((e) => e.id || e.tagName),
  };`;

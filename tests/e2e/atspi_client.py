#!/usr/bin/python3
"""What a screen reader sees of the running player, through pyatspi on the AT-SPI bus.

Usage: atspi_client.py COMMAND [ARGS]
  wait SECONDS          until the player is on the bus with its window
  dump                  one line per node, in tree order (a table's cells are left to `rows`):
                        role|name|actions|keys of the first action|min..max/step=value|states
  count                 nodes, named nodes, nodes with an action, nodes with a value
  name NAME-START       the whole name of the first node whose name starts so
  press NAME            runs the Press action of the node of that name
  set NAME VALUE        sets the value of the node of that name; `get NAME` reads it
  extents NAME          x,y,width,height of the node of that name on the screen
  rows                  the playlist table: "row|cell|cell...|description", "*" before the selected
  headers               the playlist table's column headers (getColumnHeader), "|" between
  play-row ROW          runs the Press action of that row's title cell
  description NAME      the description of the node of that name, lines joined by "/"
  focused               role|name of the node that has the keyboard focus
  listen SECONDS        prints the player's name changes, focus moves and checked and selected
                        states as they come, for that long: event|role|name|detail
Exits 1 with a message when the player or the node is not there.
"""
import sys
import time

import pyatspi

APP = "korvane"


def fail(message):
    print(message, file=sys.stderr)
    sys.exit(1)


def app():
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        child = desktop.getChildAtIndex(i)
        if child is not None and child.name == APP:
            return child
    return None


def nodes(root):
    """Every node under root, depth first; a table's cells are not walked."""
    stack = [root]
    while stack:
        node = stack.pop()
        yield node
        if node.getState().contains(pyatspi.STATE_MANAGES_DESCENDANTS):
            continue
        children = [node.getChildAtIndex(i) for i in range(node.childCount)]
        stack.extend(reversed([c for c in children if c is not None]))


def find(name):
    root = app() or fail("the player is not on the accessibility bus")
    for node in nodes(root):
        if node.name == name:
            return node
    fail(f"no node named '{name}'")


def actions(node):
    try:
        action = node.queryAction()
    except NotImplementedError:
        return [], ""
    names = [action.getName(i) for i in range(action.nActions)]
    return names, action.getKeyBinding(0) if names else ""


def value(node):
    try:
        v = node.queryValue()
    except NotImplementedError:
        return None
    return v


def value_text(node):
    v = value(node)
    if v is None:
        return ""
    return f"{v.minimumValue:g}..{v.maximumValue:g}/{v.minimumIncrement:g}={v.currentValue:g}"


def states_text(node):
    states = node.getState()
    words = []
    if states.contains(pyatspi.STATE_CHECKED):
        words.append("checked")
    elif node.getRole() == pyatspi.ROLE_CHECK_BOX:
        words.append("unchecked")
    if not states.contains(pyatspi.STATE_ENABLED):
        words.append("disabled")
    if states.contains(pyatspi.STATE_FOCUSABLE):
        words.append("focusable")
    return " ".join(words)


def line(node):
    names, keys = actions(node)
    return "|".join([node.getRoleName(), node.name, ",".join(names), keys, value_text(node), states_text(node)])


def table():
    root = app() or fail("the player is not on the accessibility bus")
    for node in nodes(root):
        if node.getRoleName() == "table":
            return node.queryTable()
    fail("no table")


def main(argv):
    if not argv:
        fail(__doc__)
    command, args = argv[0], argv[1:]
    if command == "wait":
        end = time.monotonic() + float(args[0])
        while time.monotonic() < end:
            root = app()
            if root is not None and root.childCount > 0:
                return
            time.sleep(0.1)
        fail("the player did not come on the accessibility bus")
    elif command == "dump":
        root = app() or fail("the player is not on the accessibility bus")
        for node in nodes(root):
            print(line(node))
    elif command == "count":
        root = app() or fail("the player is not on the accessibility bus")
        all_nodes = list(nodes(root))
        print(f"nodes {len(all_nodes)} named {sum(1 for n in all_nodes if n.name)}"
              f" actions {sum(1 for n in all_nodes if actions(n)[0])}"
              f" values {sum(1 for n in all_nodes if value(n) is not None)}")
    elif command == "name":
        root = app() or fail("the player is not on the accessibility bus")
        for node in nodes(root):
            if node.name.startswith(args[0]):
                print(node.name)
                return
        fail(f"no node whose name starts with '{args[0]}'")
    elif command == "press":
        node = find(args[0])
        names, _ = actions(node)
        if "Press" not in names:
            fail(f"'{args[0]}' has no Press action")
        node.queryAction().doAction(names.index("Press"))
    elif command == "set":
        v = value(find(args[0])) or fail(f"'{args[0]}' has no value")
        v.currentValue = float(args[1])
    elif command == "get":
        v = value(find(args[0])) or fail(f"'{args[0]}' has no value")
        print(f"{v.currentValue:g}")
    elif command == "extents":
        e = find(args[0]).queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        print(f"{e.x},{e.y},{e.width},{e.height}")
    elif command == "rows":
        t = table()
        print("|".join(["row"] + [t.getColumnDescription(c) for c in range(t.nColumns)]))
        for r in range(t.nRows):
            cells = [t.getAccessibleAt(r, c) for c in range(t.nColumns)]
            mark = "*" if t.isRowSelected(r) else ""
            print("|".join([f"{mark}{r}"] + [c.name for c in cells] + [cells[1].description]))
    elif command == "headers":
        t = table()
        headers = [t.getColumnHeader(c) for c in range(t.nColumns)]
        print("|".join(h.name if h is not None else "(none)" for h in headers))
    elif command == "description":
        print("/".join(find(args[0]).description.splitlines()))
    elif command == "play-row":
        cell = table().getAccessibleAt(int(args[0]), 1)
        action = cell.queryAction()
        action.doAction([action.getName(i) for i in range(action.nActions)].index("Press"))
    elif command == "focused":
        root = app() or fail("the player is not on the accessibility bus")
        for node in nodes(root):
            if node.getState().contains(pyatspi.STATE_FOCUSED):
                print(f"{node.getRoleName()}|{node.name}")
                return
        fail("nothing has the focus")
    elif command == "listen":
        listen(float(args[0]))
    else:
        fail(__doc__)


def listen(seconds):
    from gi.repository import GLib

    def heard(event):
        if event.type.startswith("object:state-changed:") and event.detail1 != 1:
            if not event.type.endswith(":checked"):
                return
        try:
            source = event.source
            if source.getApplication().name != APP:
                return
            print(f"{event.type}|{source.getRoleName()}|{source.name}|{event.detail1}", flush=True)
        except GLib.Error:
            pass  # gone before it could be asked

    kinds = ["object:property-change:accessible-name", "object:state-changed:focused",
             "object:state-changed:checked", "object:state-changed:selected"]
    pyatspi.Registry.registerEventListener(heard, *kinds)
    GLib.timeout_add(int(seconds * 1000), lambda: pyatspi.Registry.stop() or False)
    print("listening", flush=True)
    pyatspi.Registry.start()


if __name__ == "__main__":
    main(sys.argv[1:])
